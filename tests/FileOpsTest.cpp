// SPDX-License-Identifier: MIT
// Single-step operations on directories and files, with the senses of their
// results as callers rely on them.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <orvel/filesys/Directory.h>
#include <orvel/filesys/File.h>
#include <orvel/filesys/Path.h>
#include "support/TempTree.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#endif

using FileSys::Directory;
using FileSys::File;
using OrvelTest::contentOf;
using OrvelTest::TempTree;
namespace fs = std::filesystem;

namespace {

// The current directory as the system's own call gives it, at any length
// (the runtime's own call stops at MAX_PATH on Windows).
fs::path systemCurrentDirectory() {
#ifdef _WIN32
    // Room for the longest path Windows can give, so one call is enough. The call returns the
    // length without the terminating null, and resize cuts the buffer to exactly that.
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data()));
    return fs::path(buffer);
#else
    return fs::current_path();
#endif
}

// Counts the direct entries only, without going into subdirectories; the iterator leaves out "."
// and "..". Tests use it to notice temporary files that a copy left behind.
std::size_t entriesIn(const fs::path& directory) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

}  // namespace

TEST(DirectoryOps, CreateAnswersTrueWhenItFailed) {
    TempTree tree;
    EXPECT_FALSE(Directory::create(tree.path("new")));
    EXPECT_TRUE(fs::is_directory(tree.root() / "new"));
    // A directory that is already there counts as a failure, and so does a missing parent below:
    // create makes one level and nothing above it.
    EXPECT_TRUE(Directory::create(tree.path("new")));
    EXPECT_TRUE(Directory::create(tree.path("missing/child")));
    EXPECT_FALSE(fs::exists(tree.root() / "missing"));
}

TEST(DirectoryOps, RemoveAnswersTrueWhenItFailed) {
    TempTree tree;
    tree.file("full/item.txt");
    tree.dir("empty");
    // Only an empty directory is removed. A full one is refused with its content untouched, and a
    // missing path or a plain file is a failure as well.
    EXPECT_TRUE(Directory::remove(tree.path("full")));
    EXPECT_TRUE(fs::exists(tree.root() / "full" / "item.txt"));
    EXPECT_FALSE(Directory::remove(tree.path("empty")));
    EXPECT_FALSE(fs::exists(tree.root() / "empty"));
    EXPECT_TRUE(Directory::remove(tree.path("empty")));
    EXPECT_TRUE(Directory::remove(tree.path("full/item.txt")));
}

TEST(DirectoryOps, ExistsTellsDirectoriesFromOtherEntries) {
    TempTree tree;
    tree.file("file.txt");
    tree.dir("dir");
    EXPECT_TRUE(Directory::exists(tree.path("dir")));
    EXPECT_FALSE(Directory::exists(tree.path("file.txt")));
    EXPECT_FALSE(Directory::exists(tree.path("missing")));
    // File::exists answers for any kind of entry, directories included, so only Directory::exists
    // can tell the two apart.
    EXPECT_TRUE(File::exists(tree.path("dir")));
    EXPECT_TRUE(File::exists(tree.path("file.txt")));
    EXPECT_FALSE(File::exists(tree.path("missing")));
}

TEST(DirectoryOps, CurrentFollowsSetCurrentAndSurvivesAFailedOne) {
    TempTree tree;
    tree.dir("here");
    // Declared after the tree and therefore destroyed before it, so the current directory can
    // leave the tree before the tree itself is taken down.
    OrvelTest::CurrentDirectory restore(fs::current_path());
    ASSERT_TRUE(Directory::setCurrent(tree.path("here")));
    EXPECT_EQ(Directory::current(), tree.path("here"));
    // A refused change must leave the earlier current directory in force.
    EXPECT_FALSE(Directory::setCurrent(tree.path("missing")));
    EXPECT_EQ(Directory::current(), tree.path("here"));
}

TEST(DirectoryOps, CurrentIsNeverCut) {
    TempTree tree;
    std::string deep;
    // Six names of 60 letters with their separators add 366 bytes to the tree's path, which is
    // beyond MAX_PATH on Windows.
    for (int level = 0; level < 6; ++level) deep += std::string(60, static_cast<char>('a' + level)) + "/";
    tree.dir(deep);
    OrvelTest::CurrentDirectory restore(fs::current_path());
    if (!Directory::setCurrent((tree.root() / deep).string())) GTEST_SKIP() << "the platform refuses long paths";
    const std::string current = Directory::current();
    EXPECT_GT(current.size(), 360u);
    // Compared as paths and not as strings, so the form of the separators does not matter.
    EXPECT_EQ(fs::path(current), systemCurrentDirectory());
}

TEST(FileOps, RemoveDeletesFilesOnly) {
    TempTree tree;
    tree.file("gone.txt", "x");
    tree.dir("dir");
    EXPECT_TRUE(File::remove(tree.path("gone.txt")));
    EXPECT_FALSE(fs::exists(tree.root() / "gone.txt"));
    // The file is gone by now: removing something missing is a failure, and a directory is refused
    // even when it is empty.
    EXPECT_FALSE(File::remove(tree.path("gone.txt")));
    EXPECT_FALSE(File::remove(tree.path("dir")));
    EXPECT_TRUE(fs::is_directory(tree.root() / "dir"));
}

TEST(FileOps, CopyHonoursFailIfExists) {
    TempTree tree;
    tree.file("source.txt", "new bytes");
    tree.file("target.txt", "old");
    // With failIfExists set, an existing target is refused and keeps its bytes. Without it the
    // target is replaced, and where no target exists the flag makes no difference.
    EXPECT_FALSE(File::copy(tree.path("source.txt"), tree.path("target.txt"), true));
    EXPECT_EQ(contentOf(tree.root() / "target.txt"), "old");
    EXPECT_TRUE(File::copy(tree.path("source.txt"), tree.path("target.txt"), false));
    EXPECT_EQ(contentOf(tree.root() / "target.txt"), "new bytes");
    EXPECT_TRUE(File::copy(tree.path("source.txt"), tree.path("fresh.txt"), true));
    EXPECT_EQ(contentOf(tree.root() / "fresh.txt"), "new bytes");
    // The source, the target and the fresh copy, and no temporary file beside them.
    EXPECT_EQ(entriesIn(tree.root()), 3u);
}

TEST(FileOps, CopyNeverDestroysItsSource) {
    TempTree tree;
    tree.file("dir/only.txt", "precious");
    const std::string same = tree.path("dir/only.txt");
    // Another spelling of the same file. Comparing the two strings would not notice it, and
    // opening the target for writing would then empty the source before it was read.
    const std::string otherPath = tree.path("dir/../dir/./only.txt");
    // With true the existing target is reason enough to refuse; false is the case where only
    // recognising the same file protects the content.
    for (const bool failIfExists : {true, false}) {
        EXPECT_FALSE(File::copy(same, same, failIfExists));
        EXPECT_FALSE(File::copy(same, otherPath, failIfExists));
    }
    std::error_code error;
    // A hard link is a second name for the same file, so even fully resolved paths differ. Where
    // the file system cannot make one, the check is passed over and the final count expects one
    // entry instead of two.
    fs::create_hard_link(tree.root() / "dir" / "only.txt", tree.root() / "dir" / "alias.txt", error);
    if (!error) {
        EXPECT_FALSE(File::copy(same, tree.path("dir/alias.txt"), false));
    }
    EXPECT_EQ(contentOf(tree.root() / "dir" / "only.txt"), "precious");
    EXPECT_EQ(entriesIn(tree.root() / "dir"), error ? 1u : 2u);
}

TEST(FileOps, AFailedCopyLeavesNothingBehind) {
    TempTree tree;
    tree.file("source.txt", "data");
    tree.dir("target");
    // Four ways to fail: no source, a directory as the target, a target whose parent is missing,
    // and a directory as the source.
    EXPECT_FALSE(File::copy(tree.path("missing.txt"), tree.path("out.txt"), false));
    EXPECT_FALSE(File::copy(tree.path("source.txt"), tree.path("target"), false));
    EXPECT_FALSE(File::copy(tree.path("source.txt"), tree.path("nodir/out.txt"), false));
    EXPECT_FALSE(File::copy(tree.path("target"), tree.path("out.txt"), false));
    // Only source.txt and target are left, so neither out.txt nor a temporary file was made, and
    // nothing was put inside the target directory.
    EXPECT_EQ(entriesIn(tree.root()), 2u);
    EXPECT_EQ(entriesIn(tree.root() / "target"), 0u);
}

TEST(FileOps, CopyKeepsPermissionsAndLastWriteTime) {
    TempTree tree;
    tree.file("source.txt", "data");
    // An explicit write time makes a copy that merely got the time of its own creation stand out.
    // It is set while the source is still writable, before the permissions are narrowed.
    ASSERT_TRUE(OrvelTest::setWriteTime(tree.path("source.txt"), 1457341503));
    fs::permissions(tree.root() / "source.txt", fs::perms::owner_read | fs::perms::group_read);
    ASSERT_TRUE(File::copy(tree.path("source.txt"), tree.path("copy.txt"), true));
    EXPECT_EQ(fs::last_write_time(tree.root() / "copy.txt"), fs::last_write_time(tree.root() / "source.txt"));
    EXPECT_EQ(fs::status(tree.root() / "copy.txt").permissions(), fs::status(tree.root() / "source.txt").permissions());
}

#ifndef _WIN32
TEST(FileOps, ReplacingATargetSwapsItWhole) {
    // A reader that holds the old target keeps reading the old bytes: the copy
    // was written beside it and moved into place, never written over it.
    TempTree tree;
    tree.file("source.txt", std::string(100000, 'n'));
    tree.file("target.txt", std::string(50000, 'o'));
    // Opening the stream reads nothing yet, so all its bytes are fetched after the copy. Had the
    // copy written into the old file, the reader would find the new letters or a different length.
    std::ifstream reader(tree.root() / "target.txt", std::ios::binary);
    ASSERT_TRUE(File::copy(tree.path("source.txt"), tree.path("target.txt"), false));
    const std::string old{std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()};
    EXPECT_EQ(old, std::string(50000, 'o'));
    EXPECT_EQ(contentOf(tree.root() / "target.txt"), std::string(100000, 'n'));
}
#endif

#ifndef _WIN32
namespace {

// The test's own way down a path longer than the system takes at once: one
// component at a time, each opened from the one before.
int openDeep(const std::string& path) {
    // The path must be absolute: the walk opens the root and starts behind the first slash. For
    // "/a/bc" it opens "a" (1 to 2), then "bc" (3 to 5), and ends at 6. Each parent is closed once
    // its child has been tried, and a failed step leaves -1, which ends the loop and is returned.
    // The caller owns the descriptor.
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t start = 1; fd >= 0 && start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const int next = openat(fd, path.substr(start, end - start).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
        start = end + 1;
    }
    return fd;
}

// What a deep directory holds, as the test sees it through its own descriptor.
struct Deep {
    // If the directory cannot be reached, fd is negative, so tests check it before they rely on
    // the other members.
    explicit Deep(const std::string& path) : fd(openDeep(path)) {}
    ~Deep() {
        if (fd >= 0) close(fd);
    }
    // The destructor closes fd, so a copy would close the same descriptor twice.
    Deep(const Deep&) = delete;
    Deep& operator=(const Deep&) = delete;
    // No value means the file could not be opened, which keeps a missing file apart from an empty
    // one.
    std::optional<std::string> content(const char* name) const {
        const int file = openat(fd, name, O_RDONLY | O_CLOEXEC);
        if (file < 0) return std::nullopt;
        std::string text;
        char buffer[256];
        // Appending by the number of bytes read keeps null bytes in the text. Both the end of the
        // file and a read error end the loop.
        for (ssize_t got; (got = read(file, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        close(file);
        return text;
    }
    // Returns void because the ASSERT macros need that: a failed one leaves only this function,
    // not the test that called it. Existing content is cut off first.
    void write(const char* name, const std::string& text) const {
        const int file = openat(fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0) << name;
        // The leading :: is needed because the member named write hides the system call.
        ASSERT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(file);
    }
    bool isDirectory(const char* name) const {
        // Links are not followed, so a link to a directory does not count as one.
        struct stat status {};
        return fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
    }
    // Every name it lists, "." and ".." aside.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        // The stream takes over the descriptor it is given and closes it in closedir. It gets a
        // duplicate so that fd stays open for later calls.
        DIR* stream = fdopendir(fcntl(fd, F_DUPFD_CLOEXEC, 0));
        // Without a stream the loop ends at once and the list is empty.
        while (const dirent* entry = stream == nullptr ? nullptr : readdir(stream)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") all.push_back(name);
        }
        if (stream != nullptr) closedir(stream);
        // readdir promises no order, so the names are sorted to compare with a fixed list.
        return OrvelTest::sorted(all);
    }
    int fd;
};

}  // namespace

TEST(LongPaths, EveryOperationReachesAPathLongerThanTheSystemTakesAtOnce) {
    TempTree tree;
    const OrvelTest::LongChain chain(tree.path(), 19);
    std::string deep = tree.path();
    // Builds the same names as the chain. If the two ever differed, openDeep would fail and the
    // assertion on at.fd would stop the test.
    for (int level = 0; level < 19; ++level) deep += "/" + OrvelTest::LongChain::levelName();
    // A shorter path would be taken by the system as a whole, and the cases below would pass
    // without testing the way down by components.
    ASSERT_GT(deep.size(), static_cast<std::size_t>(PATH_MAX));
    const Deep at(deep);
    ASSERT_GE(at.fd, 0);
    const std::string shallow = tree.path("shallow.txt");
    using Check = std::function<std::string()>;  // "" where the operation did what it should
    // One row of the table: before prepares files through the test's own descriptor, operation
    // runs the library on the long path and answers true if it behaved, and check looks at the
    // result again without the library. The rows share one directory and build on each other, so
    // their order matters: new.txt, for example, comes from "rename within" and is used by later
    // renames.
    struct Case {
        const char* what;
        std::function<void()> before;
        std::function<bool()> operation;
        Check check;
    };
    // Makes a check that the named file holds exactly the expected text, or is absent if no value
    // is given. The name and the text are captured by value because the check runs long after this
    // call has returned.
    const auto is = [&](const char* name, std::optional<std::string> expected) -> Check {
        return [&at, name, expected] {
            const auto found = at.content(name);
            if (found == expected) return std::string();
            return std::string(name) + " holds " + (found ? "\"" + *found + "\"" : "nothing");
        };
    };
    // Joins the two messages, so the result is empty only if both checks passed, and a double
    // failure shows both.
    const auto both = [](Check one, Check other) -> Check { return [=] { return one() + other(); }; };
    const auto nothing = [] {};
    const Case cases[] = {
        {"text read", [&] { at.write("in.txt", "one\ntwo\n"); },
         [&] {
             File file(deep + "/in.txt");
             return file.open(File::input, File::text) && file.readLine() == "one" && file.readLine() == "two";
         },
         is("in.txt", "one\ntwo\n")},
        {"binary read", [&] { at.write("in.bin", std::string("a\0b", 3)); },
         [&] {
             File file(deep + "/in.bin");
             if (!file.open(File::input, File::binary)) return false;
             // Asks for 10 bytes where the file has 3: the block must shrink to what was read,
             // with the null byte in the middle kept.
             const FileSys::Block block = file.readBlock(10);
             return std::string(block.data(), block.size()) == std::string("a\0b", 3);
         },
         is("in.bin", std::string("a\0b", 3))},
        {"text write", nothing,
         [&] {
             File file(deep + "/out.txt");
             if (!file.open(File::output, File::text)) return false;
             file.writeLine("line");
             std::error_code reason;
             // Closing is part of the result, since an error in writing out the data may show up
             // only then.
             return file.close(reason);
         },
         is("out.txt", "line\n")},
        {"binary write", nothing,
         [&] {
             File file(deep + "/out.bin");
             if (!file.open(File::output, File::binary)) return false;
             FileSys::Block block(2);
             block[0] = 'o';
             block[1] = 'k';
             file.writeBlock(block);
             std::error_code reason;
             return file.close(reason);
         },
         is("out.bin", "ok")},
        {"save over a file", [&] { at.write("saved.txt", "old"); },
         [&] {
             // The new content is as long as the old one, so the check depends on the bytes and
             // not on the size. The false passed to writeLine leaves out the newline.
             File file(deep + "/saved.txt");
             std::error_code reason;
             if (!file.openToReplace(File::text, reason)) return false;
             file.writeLine("new", false);
             return file.close(reason);
         },
         is("saved.txt", "new")},
        {"copy within", [&] { at.write("source.txt", "S"); },
         [&] { return File::copy(deep + "/source.txt", deep + "/copy.txt", true); }, is("copy.txt", "S")},
        {"copy from a short path", [&] { std::ofstream(shallow) << "short"; },
         [&] { return File::copy(shallow, deep + "/from-short.txt", true); }, is("from-short.txt", "short")},
        {"copy to a short path", nothing,
         [&] { return File::copy(deep + "/from-short.txt", tree.path("back.txt"), true); },
         [&] { return contentOf(tree.root() / "back.txt") == "short" ? "" : std::string("back.txt is not the copy"); }},
        {"remove", [&] { at.write("gone.txt", "G"); }, [&] { return File::remove(deep + "/gone.txt"); },
         is("gone.txt", std::nullopt)},
        {"rename within", [&] { at.write("old.txt", "R"); },
         [&] { return File::rename(deep + "/old.txt", deep + "/new.txt", true); },
         both(is("old.txt", std::nullopt), is("new.txt", "R"))},
        {"rename in from a short path", [&] { std::ofstream(shallow) << "moved in"; },
         [&] { return File::rename(shallow, deep + "/moved.txt", false); }, is("moved.txt", "moved in")},
        {"rename out to a short path", nothing, [&] { return File::rename(deep + "/moved.txt", shallow, true); },
         [&] { return fs::exists(shallow) && !at.content("moved.txt") ? "" : std::string("moved.txt stayed"); }},
        {"rename onto a taken name, no replace", [&] { at.write("taken.txt", "T"); },
         [&] {
             // Refusing is not enough: the reason must say that the name is taken, and both files
             // must keep their own content.
             std::error_code reason;
             return !File::rename(deep + "/new.txt", deep + "/taken.txt", true, reason) &&
                    reason == std::errc::file_exists;
         },
         both(is("new.txt", "R"), is("taken.txt", "T"))},
        {"rename onto another name of the same file",
         [&] { ASSERT_EQ(linkat(at.fd, "new.txt", at.fd, "same.txt", 0), 0); },
         [&] { return File::rename(deep + "/same.txt", deep + "/new.txt", false); },
         both(is("same.txt", std::nullopt), is("new.txt", "R"))},
        {"create a directory", nothing, [&] { return !Directory::create(deep + "/sub"); },
         [&] { return at.isDirectory("sub") ? "" : std::string("no sub"); }},
        {"remove a directory", nothing, [&] { return !Directory::remove(deep + "/sub"); },
         [&] { return at.isDirectory("sub") ? std::string("sub stayed") : ""; }},
        {"create all below", nothing, [&] { return Directory::createAll(deep + "/x/y/z").ok(); },
         [&] {
             // Opens the new directory on its own way down from the root, so the check does not
             // rely on what createAll reported.
             const Deep z(deep + "/x/y/z");
             return z.fd >= 0 ? "" : std::string("no x/y/z");
         }},
        {"a directory is no input file", nothing,
         [&] {
             // On POSIX a directory can be opened for reading, so the library has to recognise it
             // and give the reason itself.
             File file(deep);
             std::error_code reason;
             return !file.open(File::input, File::text, reason) && reason == std::errc::is_a_directory;
         },
         is("in.txt", "one\ntwo\n")},
        {"nothing there", nothing,
         [&] {
             File file(deep + "/none");
             std::error_code reason;
             return !file.open(File::input, File::text, reason) && reason == std::errc::no_such_file_or_directory;
         },
         is("none", std::nullopt)},
    };
    // Each row is prepared just before it runs and checked just after, because later rows change
    // the same files.
    for (const Case& c : cases) {
        c.before();
        EXPECT_TRUE(c.operation()) << c.what;
        EXPECT_EQ(c.check(), "") << c.what;
    }
    // Nothing but what the cases made: no temporary of the save or the copies is left.
    EXPECT_EQ(at.names(),
              (std::vector<std::string>{"copy.txt", "from-short.txt", "in.bin", "in.txt", "new.txt", "out.bin",
                                        "out.txt", "saved.txt", "source.txt", "taken.txt", "x"}));
    // These two lie in the tree itself, outside the chain.
    fs::remove(shallow);
    fs::remove(tree.root() / "back.txt");
    // The chain's own removal goes level by level; what the cases left goes first.
    for (const char* name : {"copy.txt", "from-short.txt", "in.bin", "in.txt", "new.txt", "out.bin", "out.txt",
                             "saved.txt", "source.txt", "taken.txt"}) {
        // The full path is too long for one system call, so each name is removed relative to the
        // open descriptor.
        unlinkat(at.fd, name, 0);
    }
    // Deepest first, because only an empty directory can be removed.
    for (const char* name : {"x/y/z", "x/y", "x"}) unlinkat(at.fd, name, AT_REMOVEDIR);
}

TEST(LongPaths, CreateAllMakesAChainLongerThanTheSystemTakesAtOnce) {
    TempTree tree;
    // Not even "made" exists yet, so createAll has to make each level itself, including those
    // whose full path is beyond the limit.
    std::string deep = tree.path("made");
    for (int level = 0; level < 20; ++level) deep += "/" + OrvelTest::LongChain::levelName();
    ASSERT_GT(deep.size(), static_cast<std::size_t>(PATH_MAX));
    const FileSys::TreeResult made = Directory::createAll(deep);
    EXPECT_TRUE(made.ok()) << made.error.message();
    EXPECT_TRUE(Directory::exists(deep));
    const Deep bottom(deep);
    EXPECT_GE(bottom.fd, 0);
    EXPECT_TRUE(Directory::createAll(deep + "/").ok());  // made already: done
    // Where the current directory is deep, a relative path is taken from there.
    const int status = OrvelTest::inChildWithin(60, [&] {
        // A relative path beyond the limit too, from its first component on.
        if (!Directory::setCurrent(tree.path("made"))) return 1;
        // Cuts off the path of "made" and the slash after it, leaving a relative path that starts
        // with the first level.
        const std::string relative = deep.substr(tree.path("made").size() + 1);
        // The relative path must itself be beyond the limit, or the lookup would prove nothing
        // about long relative paths.
        if (relative.size() <= PATH_MAX || !Directory::exists(relative)) return 2;
        if (!Directory::setCurrent(deep)) return 3;
        if (Directory::current() != deep) return 4;
        // From the deepest directory, ".." and the level's name lead back to that same directory:
        // a short path that works only if it is taken from the deep current directory.
        return File::exists("../" + OrvelTest::LongChain::levelName()) ? 0 : 5;
    });
    EXPECT_EQ(status, 0);
    // Taking the chain down has to cope with the same length as making it.
    EXPECT_TRUE(Directory::removeAll(tree.path("made")).ok());
}
TEST(LongPaths, ADirectoryOnTheWayNeedsOnlyTheRightToBeSearched) {
    // As in a path the system takes whole: a directory on the way that its
    // user may search but not read (mode 0711) is passed. The other systems'
    // branch opens each for reading, and is refused there.
    TempTree tree;
    const OrvelTest::LongChain chain(tree.path(), 19);
    std::string deep = tree.path();
    for (int level = 0; level < 19; ++level) deep += "/" + OrvelTest::LongChain::levelName();
    // Ten of the 19 levels, so this directory lies on the way to the bottom one.
    std::string middle = tree.path();
    for (int level = 0; level < 10; ++level) middle += "/" + OrvelTest::LongChain::levelName();
    // Both are opened before any right is changed, so the test can still reach them afterwards.
    const Deep bottom(deep);
    const Deep unreadable(middle);
    // The child's user becomes the owner of the bottom directory and may create files there.
    // Changing an owner takes privileges, and without them the test stops here.
    ASSERT_EQ(fchown(bottom.fd, 65534, 65534), 0);
    // In 0711 the last digit grants others execute without read: they can pass through the
    // directory but not list it.
    ASSERT_EQ(fchmod(unreadable.fd, 0711), 0);
    const int status = OrvelTest::asNobodyWithin(30, [&] {
        File file(deep + "/mine.txt");
        std::error_code reason;
        const bool opened = file.open(File::output, File::text, reason);
#ifdef ORVEL_PORTABLE_POSIX
        // This branch opens each directory on the way for reading, so the expected outcome is a
        // refusal with exactly this reason.
        return !opened && reason == std::errc::permission_denied ? 0 : 1;
#else
        if (!opened) return 2;
        file.writeLine("mine");
        if (!file.close(reason)) return 3;
        // The rename resolves the long path for both names, so the way through the unreadable
        // directory is tested beyond a plain open.
        return File::rename(deep + "/mine.txt", deep + "/kept.txt", true) && File::exists(deep + "/kept.txt") ? 0 : 4;
#endif
    });
    EXPECT_EQ(status, 0);
    // The rights are put back and the file is removed so that the chain can be taken down as an
    // ordinary, empty one.
    fchmod(unreadable.fd, 0755);
    unlinkat(bottom.fd, "kept.txt", 0);
}
TEST(LongPaths, PathsAroundTheLimitAreReachedEitherWay) {
    // Just short of what the system takes at once, the path itself; from
    // there on, its directory part one component at a time.
    TempTree tree;
    // Fewer levels than in the tests above: the directory stays below the limit, and the length of
    // the file name decides on which side the whole path falls.
    const OrvelTest::LongChain chain(tree.path(), 16);
    std::string deep = tree.path();
    for (int level = 0; level < 16; ++level) deep += "/" + OrvelTest::LongChain::levelName();
    const Deep at(deep);
    ASSERT_GE(at.fd, 0);
    // PATH_MAX counts the terminating null, so PATH_MAX - 1 bytes is the longest path that fits in
    // one call. The four lengths cover both sides of that edge.
    for (const std::size_t length :
         {std::size_t{PATH_MAX} - 2, std::size_t{PATH_MAX} - 1, std::size_t{PATH_MAX}, std::size_t{PATH_MAX} + 1}) {
        // Room must be left for the separator and at least one byte of name. With a limit of 4096
        // and a directory of 4000 bytes, the first length, 4094, gives a name of 93.
        ASSERT_LT(deep.size() + 1, length);
        const std::string name(length - deep.size() - 1, 'n');
        // 255 bytes is the usual limit for one name; a longer one would fail for a reason this
        // test is not about.
        ASSERT_LE(name.size(), 255u);
        const std::string path = deep + "/" + name;
        File file(path);
        EXPECT_TRUE(file.open(File::output, File::binary)) << length;
        file.close();
        EXPECT_TRUE(File::exists(path)) << length;
        // Tests whether there is a value, not whether there is text: the file was written empty,
        // and an empty string still counts as found.
        EXPECT_TRUE(at.content(name.c_str())) << length;
        EXPECT_TRUE(File::remove(path)) << length;
    }
}

TEST(FileOps, ATargetWithATrailingSeparatorThatIsAFileIsNotADirectory) {
    TempTree tree;
    tree.file("source.txt", "S");
    tree.file("plain", "P");
    std::error_code reason;
    // The trailing slash says that the target is a directory, while plain is a file. Dropping the
    // slash without a word would replace the file.
    EXPECT_FALSE(File::copy(tree.path("source.txt"), tree.path("plain/"), false, reason));
    EXPECT_EQ(reason, std::errc::not_a_directory) << reason.message();
    File save(tree.path("plain/"));
    // The refusal comes when the file is opened, before the caller has written anything.
    EXPECT_FALSE(save.openToReplace(File::text, reason));
    EXPECT_EQ(reason, std::errc::not_a_directory) << reason.message();
    // Neither attempt may have touched the file.
    EXPECT_EQ(contentOf(tree.root() / "plain"), "P");
}
#endif
