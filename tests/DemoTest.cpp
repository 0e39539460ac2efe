// SPDX-License-Identifier: MIT
// Runs the real demo program on a tree built for the purpose and compares its
// whole output with the text it must print.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include <orvel/filesys/Directory.h>
#include <orvel/filesys/File.h>
#include <orvel/filesys/Path.h>
#include "support/TempTree.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

using OrvelTest::TempTree;
namespace fs = std::filesystem;

namespace {

struct DemoRun {
    std::string output;
    int status;
};

// Runs the demo with the current directory set to `directory`.
DemoRun runDemo(const fs::path& directory, const std::string& redirect = "") {
    OrvelTest::CurrentDirectory inDirectory(directory);
    const std::string command = "\"" + fs::path(ORVEL_DEMO_PATH).make_preferred().string() + "\"" + redirect;
#ifdef _WIN32
    FILE* pipe = _popen(command.c_str(), "rb");
#else
    FILE* pipe = popen(command.c_str(), "r");
#endif
    DemoRun run{{}, -1};
    if (pipe == nullptr) return run;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, got);
#ifdef _WIN32
    run.status = _pclose(pipe);
#else
    run.status = pclose(pipe);
#endif
    return run;
}

const std::string banner =
    "\n  Orvel - Demonstrating FileMgr\n -------------------------------\n"
    "\n  Base class behavior\n ---------------------";
const std::string derivedHeading = "\n  Derived class behavior\n ------------------------";
const std::string complete = "\n  file search complete";

// Standard output is a text stream: on Windows every line feed reaches the
// reader as a carriage return and a line feed.
std::string inTextMode(const std::string& text) {
    const std::string eol = OrvelTest::textLineEnd();
    std::string result;
    for (const char c : text) {
        if (c == '\n') {
            result += eol;
        } else {
            result += c;
        }
    }
    return result;
}

}  // namespace

TEST(Demo, PrintsBothSearchesOfTheParentDirectory) {
    // Every directory holds at most one file and at most one subdirectory that
    // is entered, so the output does not depend on the order in which the
    // platform enumerates entries; only "empty" and "peer" may come either way.
    TempTree tree;
    tree.file("main.cpp");
    tree.file("run/api.h");
    tree.file("run/inc.h/notes.txt");
    tree.file("run/inc.h/.hidden/deep.cpp");
    tree.dir("run/inc.h/.hidden/box/empty");
    // A link to an ancestor (never entered) and one to a sibling, entered only
    // when the walk meets it before the sibling itself.
    const bool links = tree.link("run/inc.h/.hidden/up", "../..") && tree.link("run/inc.h/.hidden/box/peer", "empty");

    const std::string s(1, FileSys::Path::separator());
    const std::string root = tree.path();
    const std::string run = root + s + "run";
    const std::string inc = run + s + "inc.h";
    const std::string hidden = inc + s + ".hidden";
    const std::string box = hidden + s + "box";

    const std::string base = "\n  " + root + "\n    main.cpp" + "\n  " + run + "\n    api.h" + "\n  " + inc + "\n  " +
                             hidden + "\n    deep.cpp" + "\n  " + box;
    const std::string derived = "\n  " + root + s + "main.cpp" + "\n  " + run + s + "api.h" + "\n  " + inc + s +
                                "notes.txt" + "\n  " + hidden + s + "deep.cpp";
    const std::string empty = "\n  " + box + s + "empty";
    const std::string peer = links ? "\n  " + box + s + "peer" : "";
    auto expected = [&](const std::string& order) {
        return inTextMode(banner + base + order + complete + "\n" + derivedHeading + derived + complete + "\n\n");
    };

    const DemoRun result = runDemo(tree.root() / "run");
    EXPECT_EQ(result.status, 0);
    if (result.output != expected(peer + empty)) {
        EXPECT_EQ(result.output, expected(empty));
    }
}

TEST(Demo, ATreeWithoutFilesStillListsEveryDirectory) {
    TempTree tree;
    tree.dir("run");
    const std::string s(1, FileSys::Path::separator());
    const DemoRun result = runDemo(tree.root() / "run");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, inTextMode(banner + "\n  " + tree.path() + "\n  " + tree.path() + s + "run" + complete +
                                        "\n" + derivedHeading + complete + "\n\n"));
}

#ifndef _WIN32
TEST(Demo, AFailedWriteIsReportedAndNotAZeroExit) {
    TempTree tree;
    tree.file("run/x.h");
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const DemoRun result = runDemo(tree.root() / "run", " 2>&1 >/dev/full");
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find("could not write to standard output: No space left on device"), std::string::npos)
        << result.output;
}
#endif

#ifndef _WIN32
TEST(Demo, ACurrentDirectoryThatIsGoneIsNamedAndTheExitIsOne) {
    TempTree tree;
    tree.dir("gone");
    const int status = OrvelTest::inChildWithin(30, [&] {
        if (chdir(tree.path("gone").c_str()) != 0 || rmdir(tree.path("gone").c_str()) != 0) return 10;
        FILE* pipe = popen(("\"" + std::string(ORVEL_DEMO_PATH) + "\" 2>&1").c_str(), "r");
        if (pipe == nullptr) return 11;
        std::string output;
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
        const int exit = pclose(pipe);
        // Named once for each search, and nothing listed.
        const std::string line = "orvel-demo: cannot list ..: No such file or directory\n";
        const std::size_t first = output.find(line);
        const bool twice = first != std::string::npos && output.find(line, first + 1) != std::string::npos;
        return twice && WIFEXITED(exit) && WEXITSTATUS(exit) == 1 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(Demo, ADirectoryItCannotListIsNamedAndTheExitIsOne) {
    TempTree tree;
    tree.file("run/x.h");
    tree.file("closed/hidden.h");
    tree.file("after/seen.h");
    fs::permissions(tree.root() / "closed", fs::perms::none);
    fs::permissions(tree.root(), fs::perms::all, fs::perm_options::add);
    // Root reads every directory: the demo runs as an ordinary user then.
    const auto run = [&] {
        const DemoRun result = runDemo(tree.root() / "run", " 2>&1");
        const std::string line = "orvel-demo: cannot list " + tree.path("closed") + ": Permission denied\n";
        const bool named = result.output.find(line) != std::string::npos;
        const bool rest = result.output.find("seen.h") != std::string::npos;
        const bool failed = WIFEXITED(result.status) && WEXITSTATUS(result.status) == 1;
        return named && rest && failed ? 0 : 1;
    };
    constexpr int unreachable = 124;
    const auto runIfReachable = [&] { return access(ORVEL_DEMO_PATH, X_OK) == 0 ? run() : unreachable; };
    const int status = geteuid() == 0 ? OrvelTest::asNobodyWithin(30, runIfReachable) : run();
    if (status == 125) GTEST_SKIP() << "cannot run as an ordinary user here";
    // A build in a folder only its owner may enter (a home of mode 0700, say).
    if (status == unreachable) GTEST_SKIP() << "an ordinary user cannot reach the demo in this build folder";
    EXPECT_EQ(status, 0);
}
#endif

#ifdef _WIN32
TEST(Demo, ADirectoryBeyondWhatTheSystemTakesIsNamedAndTheExitIsOne) {
    // Three levels of 100-character names: beyond MAX_PATH, which the narrow
    // functions do not pass without the long-path setting of Windows 10.
    TempTree tree;
    tree.file("run/x.h");
    const std::string level(100, 'p');
    tree.file("deep/" + level + "/" + level + "/" + level + "/far.h");
    const DemoRun result = runDemo(tree.root() / "run", " 2>&1");
    if (result.output.find("far.h") != std::string::npos) GTEST_SKIP() << "this system passes MAX_PATH";
    EXPECT_NE(result.output.find("orvel-demo: cannot list " + tree.path("deep")), std::string::npos) << result.output;
    EXPECT_EQ(result.status, 1);
}
#endif

#ifdef _WIN32
TEST(Demo, DirectoriesWhoseNamesEndInADotOrASpaceAreListedApart) {
    TempTree tree;
    tree.dir("run");
    const std::string root = tree.path();
    for (const char* name : {"same", "same.", "same "}) ASSERT_FALSE(FileSys::Directory::create(root + "\\" + name));
    const auto write = [](const std::string& path) {
        FileSys::File file(path);
        return file.open(FileSys::File::output, FileSys::File::text);
    };
    ASSERT_TRUE(write(root + "\\same\\real.h"));
    ASSERT_TRUE(write(root + "\\same.\\hidden.h"));
    ASSERT_TRUE(write(root + "\\same \\space.h"));
    const DemoRun result = runDemo(tree.root() / "run");
    EXPECT_EQ(result.status, 0);
    const std::string eol = OrvelTest::textLineEnd();
    for (const auto& [directory, file] :
         {std::pair<const char*, const char*>{"same", "real.h"}, {"same.", "hidden.h"}, {"same ", "space.h"}}) {
        const std::string listed = eol + "  " + root + "\\" + directory + eol + "    " + file;
        EXPECT_NE(result.output.find(listed), std::string::npos) << directory << "\n" << result.output;
        const std::string full = eol + "  " + root + "\\" + directory + "\\" + file;
        EXPECT_NE(result.output.find(full), std::string::npos) << directory;
    }
}
#endif
