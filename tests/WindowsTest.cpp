// SPDX-License-Identifier: MIT
// Cases that only a Windows file system shows: drive letters and drive roots.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <orvel/filemanager/FileMgr.h>
#include <orvel/filesys/Directory.h>
#include <orvel/filesys/File.h>
#include <orvel/filesys/FileInfo.h>
#include <orvel/filesys/Path.h>
#include "filesys/detail/TreeRemoval.h"
#include "filesys/platform/Services.h"
#include "support/RecordingMgr.h"
#include "support/TempTree.h"

using FileSys::Directory;
using FileSys::Path;
using OrvelTest::TempTree;

namespace {

// The root of a drive that holds nothing but what the test puts there: a free
// letter mapped onto a temporary folder, or, where mapping is not possible
// (Wine), the empty drive that ORVEL_TEST_DRIVE names.
class DriveRoot {
public:
    // The temporary folder gets a marker directory before any letter is mapped onto it, so that
    // the loop can recognise its own mapping. The letters run from X down to M, and the first that
    // works ends the loop because `drive_` is then set. If none works, the environment variable
    // decides, and without it `drive_` stays empty and `available()` is false.
    DriveRoot() {
        const std::string marker = "orvel-drive-marker";
        tree_.dir(marker);
        for (char letter = 'X'; letter >= 'M' && drive_.empty(); --letter) {
            const std::string drive = std::string(1, letter) + ":";
            // `DRIVE_NO_ROOT_DIR` is the answer for a letter without a volume; a letter in use is
            // passed over so that its mapping is left alone.
            if (GetDriveTypeA((drive + "\\").c_str()) != DRIVE_NO_ROOT_DIR) continue;
            if (!DefineDosDeviceA(0, drive.c_str(), tree_.path().c_str())) continue;
            // A successful call does not yet show that the letter leads to the folder. Seeing the
            // marker through the drive does, and only then is the letter kept; otherwise the
            // definition is taken back before the next letter is tried.
            if (Directory::exists(drive + "\\" + marker)) {
                drive_ = drive;
                mapped_ = true;
            } else {
                DefineDosDeviceA(DDD_REMOVE_DEFINITION, drive.c_str(), nullptr);
            }
        }
        if (drive_.empty()) drive_ = OrvelTest::environment("ORVEL_TEST_DRIVE").value_or("");
        // Tests compare whole listings of the root, such as `listDirectories` giving just "same",
        // so the marker has to go once it has served. It is removed through the folder, which
        // shows on the drive as well.
        if (mapped_) std::filesystem::remove(tree_.root() / marker);
    }
    // A mapped letter is released here, in the destructor's body, while `tree_` still exists; the
    // folder behind it goes afterwards with the members. A drive named by the environment outlives
    // the test, so just its contents are removed.
    ~DriveRoot() {
        if (mapped_) {
            DefineDosDeviceA(DDD_REMOVE_DEFINITION, drive_.c_str(), nullptr);
        } else if (!drive_.empty()) {
            // The overloads that take an error code keep the destructor from throwing over an
            // entry that resists. If the root cannot be read, the iterator starts at its end and
            // the loop does nothing.
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(root(), ignored)) {
                std::filesystem::remove_all(entry.path(), ignored);
            }
        }
    }
    DriveRoot(const DriveRoot&) = delete;
    DriveRoot& operator=(const DriveRoot&) = delete;

    // Tests ask this first and skip when it is false. It covers both an empty name and a drive
    // from the environment that is not there.
    bool available() const { return !drive_.empty() && Directory::exists(root()); }
    const std::string& drive() const { return drive_; }
    // The separator matters: "X:" alone means the current directory on that drive, while "X:\" is
    // its root.
    std::string root() const { return drive_ + "\\"; }
    void file(const std::string& relative) {
        std::filesystem::create_directories(std::filesystem::path(root() + relative).parent_path());
        std::ofstream(root() + relative) << "x";
    }
    void dir(const std::string& relative) { std::filesystem::create_directories(root() + relative); }

private:
    TempTree tree_;
    std::string drive_;
    bool mapped_ = false;
};

}  // namespace

TEST(WindowsPaths, FullPathOfParentFromADriveDirectory) {
    DriveRoot drive;
    if (!drive.available()) GTEST_SKIP() << "no drive of its own";
    drive.dir("a\\b");
    const std::string saved = Directory::current();
    ASSERT_TRUE(Directory::setCurrent(drive.drive() + "\\a\\b"));
    EXPECT_EQ(Path::fullPath(".."), drive.drive() + "\\a");
    EXPECT_EQ(Path::fullPath("..\\..\\.."), drive.drive() + "\\");
    // The current directory belongs to the whole process. It is put back before `drive` goes out
    // of scope, since it would otherwise still point into the mapping while that is being taken
    // down.
    EXPECT_TRUE(Directory::setCurrent(saved));
}

TEST(WindowsPaths, SearchAtADriveRootDoublesTheSeparatorInDerivedLines) {
    DriveRoot drive;
    if (!drive.available()) GTEST_SKIP() << "no drive of its own";
    drive.file("top.txt");
    drive.file("sub\\inner.h");
    const std::string root = drive.root();

    FileManager::AppSpecificFileMgr derived(root);
    // The root already ends in a separator and the derived manager adds one more, so top.txt is
    // expected as X:\\top.txt. For the subdirectory the path has no separator at its end, and
    // X:\sub\inner.h has the usual single one.
    EXPECT_EQ(OrvelTest::captureStdout([&] { derived.search(); }),
              "\n  " + root + "\\top.txt\n  " + root + "sub\\inner.h\n  file search complete");

    FileManager::FileMgr base(root);
    base.addPattern("*.h");
    // The base manager prints a directory on its own line and the files indented below it. The
    // root's line appears although top.txt does not match "*.h", and neither line doubles the
    // separator.
    EXPECT_EQ(OrvelTest::captureStdout([&] { base.search(); }),
              "\n  " + root + "\n  " + root + "sub\n    inner.h\n  file search complete");
}

// One pattern differs from the stored name in the extension and the other in the stem. The result
// has to carry the name as it is stored, "Upper.TXT", and not in the pattern's case.
TEST(WindowsPaths, MatchingIgnoresCase) {
    TempTree tree;
    tree.file("Upper.TXT");
    EXPECT_EQ(Directory::listFiles(tree.path(), "*.txt"), (FileSys::StringList{"Upper.TXT"}));
    EXPECT_EQ(Directory::listFiles(tree.path(), "upper.*"), (FileSys::StringList{"Upper.TXT"}));
}

TEST(WindowsLinks, LinksBackIntoTheWalkAreNotEntered) {
    // A tree with directory links, made for this test where the test itself
    // cannot make links (under Wine): top\a\up -> top, top\a\self -> top\a,
    // top\a\toB -> top\b.
    const auto tree = OrvelTest::environment("ORVEL_TEST_LINK_TREE");
    if (!tree) GTEST_SKIP() << "no tree with links given";
    const std::string top = *tree + "\\top";
    OrvelTest::RecordingMgr manager(top);
    manager.search();
    auto count = [&](const std::string& event) {
        return std::count(manager.events.begin(), manager.events.end(), event);
    };
    // Entering either of these links would lead back to a directory the walk is already in, and so
    // round again. The link toB leads to a sibling, not to a directory above it, and is therefore
    // entered.
    EXPECT_EQ(count("dir " + top + "\\a\\up"), 0);
    EXPECT_EQ(count("dir " + top + "\\a\\self"), 0);
    EXPECT_EQ(count("dir " + top + "\\a\\toB"), 1);
    // other.h is met twice because top\b is reached directly and again through top\a\toB.
    EXPECT_EQ(count("file other.h"), 2);
    EXPECT_EQ(count("file inside.h"), 1);
    // The total leaves no room for events that the checks above do not ask about. The three in the
    // sum are the file events: other.h twice and inside.h once.
    EXPECT_EQ(manager.events.size(), 4u + 3u + 1u);
}

TEST(WindowsNames, NamesEndingInADotOrASpaceStayApart) {
    // Such names come from Linux shares, WSL and archives; the system strips
    // the dot or space from a path unless it is given in its "\\?\" form.
    TempTree tree;
    const std::string root = tree.path();
    const auto at = [&](const std::string& name) { return root + "\\" + name; };
    // The tree's own removal would strip the names too (and meet "same" in
    // place of "same."): these go by the library's calls, whatever happens.
    struct Cleanup {
        std::function<std::string(const std::string&)> at;
        ~Cleanup() {
            for (const char* file : {"dot.h.", "sp.h ", "same\\real.h", "same.\\hidden.h", "same \\space.h"}) {
                (void)FileSys::File::remove(at(file));
            }
            for (const char* name : {"same.", "same "}) (void)Directory::remove(at(name));
        }
    } cleanup{at};
    const auto write = [](const std::string& path) {
        FileSys::File file(path);
        return file.open(FileSys::File::output, FileSys::File::text);
    };
    // The three names differ only in their last character and would fall together if it were
    // stripped. `create` gives a value that tests false on success, hence ASSERT_FALSE.
    for (const char* name : {"same", "same.", "same "}) ASSERT_FALSE(Directory::create(at(name))) << name;
    ASSERT_TRUE(write(at("same\\real.h")));
    ASSERT_TRUE(write(at("same.\\hidden.h")));
    ASSERT_TRUE(write(at("same \\space.h")));
    ASSERT_TRUE(write(at("dot.h.")));
    ASSERT_TRUE(write(at("sp.h ")));

    OrvelTest::RecordingMgr manager(root);
    manager.addPattern("*.h");
    manager.search();
    // Each directory must be reported under its own full name, once. Were the endings lost on the
    // way, "same" would stand for its siblings as well.
    for (const char* name : {"same", "same.", "same "}) EXPECT_EQ(OrvelTest::count(manager.dirs, at(name)), 1) << name;
    // Each of these files lies in just one of the three directories, so finding each once shows
    // that the walk listed the contents of all three and did not read one of them repeatedly.
    for (const char* name : {"real.h", "hidden.h", "space.h"})
        EXPECT_EQ(OrvelTest::count(manager.files, name), 1) << name;
    // Resolving "x\.." must take away those two parts alone and leave the dot on the directory
    // before them.
    EXPECT_EQ(Path::fullPath(at("same.\\x\\..")), at("same."));
    EXPECT_TRUE(FileSys::FileInfo(at("dot.h.")).good());
    EXPECT_EQ(FileSys::FileInfo(at("dot.h.")).name(), "dot.h.");
    {
        // The block ends the life of this File before the same name is removed further down.
        FileSys::File spaced(at("sp.h "));
        EXPECT_TRUE(spaced.open(FileSys::File::input, FileSys::File::text));
    }
    EXPECT_TRUE(FileSys::File::exists(at("sp.h ")));
    // A pattern ending in a dot or a space names that entry exactly: the
    // search gets the "\\?\" form too.
    EXPECT_EQ(Directory::listFiles(root, "dot.h."), (FileSys::StringList{"dot.h."}));
    EXPECT_EQ(Directory::listFiles(root, "sp.h "), (FileSys::StringList{"sp.h "}));
    EXPECT_TRUE(FileSys::File::remove(at("sp.h ")));
    EXPECT_FALSE(FileSys::File::exists(at("sp.h ")));
}

namespace {

// Looks the name up in a listing instead of opening a path. A path could have its final dot
// stripped on the way, so that "made" would pass for "made."; the listing gives the stored name,
// and it is compared exactly.
bool lists(const std::string& directory, const std::string& name) {
    const FileSys::StringList names = Directory::listFiles(directory, "*");
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Creates the file, or overwrites it, and returns false if it cannot be opened. It is closed
// before the return, because callers go on to list or remove it at once.
bool write(const std::string& path) {
    FileSys::File file(path);
    if (!file.open(FileSys::File::output, FileSys::File::text)) return false;
    file.writeLine("x");
    file.close();
    return true;
}

}  // namespace

TEST(WindowsPathForms, ADriveRelativePathIsReadAgainstThatDrivesOwnDirectory) {
    DriveRoot drive;
    if (!drive.available()) GTEST_SKIP() << "no drive of its own";
    drive.dir("sub");
    TempTree tree;
    OrvelTest::CurrentDirectory here(tree.root());  // on another drive
    // Windows keeps the current directory of each drive in an environment variable named "=X:".
    // Setting it gives the test drive a directory of its own while the process stays on another
    // drive.
    const std::string variable = "=" + drive.drive();
    ASSERT_TRUE(SetEnvironmentVariableA(variable.c_str(), (drive.root() + "sub").c_str()));
    // "X:x." has no separator after the colon, so it is read against X:\sub and becomes X:\sub\x.
    // with the dot kept. Neither the drive's root nor the process's current directory takes part.
    EXPECT_EQ(Path::fullPath(drive.drive() + "x."), drive.root() + "sub\\x.");
    EXPECT_TRUE(write(drive.drive() + "made."));
    // The file must turn up in the drive's own directory and not in the process's current one,
    // which shows that opening a file resolves the path as `fullPath` does.
    EXPECT_TRUE(lists(drive.root() + "sub", "made."));
    EXPECT_FALSE(lists(tree.path(), "made."));
    // The library removes "made." because the standard calls in the destructor of `DriveRoot` may
    // lose the final dot. The variable is cleared afterwards, since it holds for the whole process
    // and would outlast the mapping.
    EXPECT_TRUE(Directory::removeAll(drive.root() + "sub").ok());
    SetEnvironmentVariableA(variable.c_str(), nullptr);
}

TEST(WindowsPathForms, ARootedPathIsReadAgainstTheCurrentDrivesRoot) {
    DriveRoot drive;
    if (!drive.available()) GTEST_SKIP() << "no drive of its own";
    drive.dir("sub");
    // Standing in sub tells the two readings apart: a path that starts with one separator must
    // skip sub and begin at the drive's root, so "\dot.h." becomes X:\dot.h. with its dot. The
    // guard is declared after `drive`, so it goes out of scope before the drive does.
    OrvelTest::CurrentDirectory here(drive.root() + "sub");
    EXPECT_EQ(Path::fullPath("\\dot.h."), drive.root() + "dot.h.");
    EXPECT_TRUE(write("\\made."));
    EXPECT_TRUE(lists(drive.root(), "made."));
    EXPECT_TRUE(FileSys::File::remove(drive.root() + "made."));
}

TEST(WindowsPathForms, DeviceFormsAreNormalizedAndVerbatimOnesTakenAsTheyAre) {
    DriveRoot drive;
    if (!drive.available()) GTEST_SKIP() << "no drive of its own";
    const std::string d = drive.drive();
    const std::string verbatim = "\\\\?\\UNC\\srv\\share\\..\\..\\dot.h.";
    // With the exact "\\?\" prefix nothing is resolved: the ".." parts and the final dot come back
    // unchanged, although an ordinary path would lose the "..".
    EXPECT_EQ(Path::fullPath(verbatim), verbatim);
    // Every device form but the exact "\\?\" one is normalized, as any
    // path is: a final dot or space goes, ".." may reach the device prefix.
    struct Case {
        std::string path;
        std::string full;
        std::string made;  // the entry that writing to the path makes
    };
    // In the case with "\x\..\..\", the first ".." takes away x and the second takes away the
    // drive itself, down to the device prefix. The path then names the drive again, so the file
    // still lands in its root. A single forward slash in "\\?/" is enough to lose the verbatim
    // treatment, so there the final dot goes.
    for (const Case& c :
         std::vector<Case>{{"\\\\.\\" + d + "\\a\\..\\dot.h.", "\\\\.\\" + d + "\\dot.h", "dot.h"},
                           {"//?/" + d + "/a/../dot.h.", "\\\\?\\" + d + "\\dot.h", "dot.h"},
                           {"//./" + d + "/a/../dot.h.", "\\\\.\\" + d + "\\dot.h", "dot.h"},
                           {"\\\\.\\" + d + "\\same.", "\\\\.\\" + d + "\\same", "same"},
                           {"\\\\.\\" + d + "\\sp.h ", "\\\\.\\" + d + "\\sp.h", "sp.h"},
                           {"\\\\.\\" + d + "\\x\\..\\..\\" + d + "\\dot.h.", "\\\\.\\" + d + "\\dot.h", "dot.h"},
                           {"\\\\?/" + d + "/dot.h.", "\\\\?\\" + d + "\\dot.h", "dot.h"},
                           {"\\\\?\\" + d + "\\dot.h.", "\\\\?\\" + d + "\\dot.h.", "dot.h."}}) {
        EXPECT_EQ(Path::fullPath(c.path), c.full) << c.path;
        EXPECT_TRUE(write(c.path)) << c.path;
        // The listing must hold this one name, so each case depends on the drive being empty when
        // it starts. The removal below uses the same spelling and must find the same entry; the
        // last call of the loop then clears away by its verbatim name whatever a failed case left.
        EXPECT_EQ(Directory::listFiles(drive.root(), "*"), (FileSys::StringList{c.made})) << c.path;
        EXPECT_EQ(FileSys::FileInfo(c.path).name(), c.made) << c.path;
        EXPECT_TRUE(FileSys::File::remove(c.path)) << c.path;
        EXPECT_TRUE(Directory::listFiles(drive.root(), "*").empty()) << c.path;
        (void)FileSys::File::remove("\\\\?\\" + drive.root() + c.made);
    }
    // Creating "same." through the normalized form makes "same". Asking for "same. " through the
    // other normalized form finds it, since both the space and the dot are dropped, while the
    // verbatim form keeps the dot and finds nothing.
    EXPECT_FALSE(Directory::create("\\\\.\\" + d + "\\same."));
    EXPECT_EQ(Directory::listDirectories(drive.root(), "*"), (FileSys::StringList{"same"}));
    EXPECT_TRUE(Directory::exists("//./" + d + "/same. "));
    EXPECT_FALSE(Directory::exists("\\\\?\\" + d + "\\same."));
}

TEST(WindowsPathForms, RelativePathsInADirectoryNamedWithATrailingDotStayInIt) {
    TempTree tree;
    ASSERT_FALSE(Directory::create(tree.path("same")));
    ASSERT_FALSE(Directory::create(tree.path("same.")));
    ASSERT_TRUE(write(tree.path("same.") + "\\hidden.h"));
    {
        OrvelTest::CurrentDirectory back(tree.root());
        // Both "same" and "same." exist, and only the latter holds hidden.h. If the dot were lost
        // when the directory is set or when a relative path is resolved, the checks below would
        // see the empty sibling.
        ASSERT_TRUE(Directory::setCurrent(tree.path("same.")));
        EXPECT_EQ(Directory::current(), tree.path("same."));
        EXPECT_EQ(Path::fullPath("."), tree.path("same."));
        EXPECT_TRUE(FileSys::FileInfo("hidden.h").good());
        EXPECT_EQ(Directory::listFiles(".", "*"), (FileSys::StringList{"hidden.h"}));
        // Windows does not remove a directory that is a process's current one, so the test steps
        // out of it before `removeAll`.
        ASSERT_TRUE(Directory::setCurrent(tree.path()));
    }
    EXPECT_TRUE(Directory::removeAll(tree.path("same.")).ok());
    // The plain sibling must survive; it would be the one to go if the removal stripped the dot.
    EXPECT_TRUE(Directory::exists(tree.path("same")));
}

TEST(WindowsPathForms, ReservedDeviceNamesReachTheDevice) {
    TempTree tree;
    OrvelTest::CurrentDirectory here(tree.root());
    // The name stays reserved with a final dot, an extension or a dot and space after it. The
    // comparison ignores case because the spellings differ in it.
    for (const char* name : {"nul", "nul.", "NUL.txt", "nul. "}) {
        EXPECT_TRUE(write(name)) << name;
        EXPECT_EQ(_stricmp(Path::fullPath(name).c_str(), "\\\\.\\nul"), 0) << name << ": " << Path::fullPath(name);
    }
    // The writes succeeded, yet the directory is empty: the text went to the device, and no file
    // of that name was made.
    EXPECT_TRUE(Directory::listFiles(tree.path(), "*").empty());
}

TEST(WindowsLinks, DirectoryLinksAreFollowedOrRefusedAsTheSettingsSay) {
    // The same tree as above: top\a\toB leads to top\b.
    const auto tree = OrvelTest::environment("ORVEL_TEST_LINK_TREE");
    if (!tree) GTEST_SKIP() << "no tree with links given";
    const std::string top = *tree + "\\top";
    for (const bool follow : {true, false}) {
        OrvelTest::RecordingMgr manager(top);
        manager.setFollowLinks(follow);
        manager.search();
        const auto other = std::count(manager.events.begin(), manager.events.end(), "file other.h");
        // Followed, toB shows other.h a second time besides its place in top\b; refused, only the
        // direct one is left.
        EXPECT_EQ(other, follow ? 2 : 1) << (follow ? "followed" : "refused");
        for (const std::string& event : manager.events) {
            EXPECT_EQ(event.find(*tree + "\\removal"), std::string::npos) << event;  // never out of the tree
        }
    }
}

namespace {

namespace fs = std::filesystem;

// A drive or a share of the test prefix's own (ORVEL_TEST_REMOVAL_DRIVE,
// ORVEL_TEST_REMOVAL_SHARE: "name=folder"), on a folder that holds nothing
// but what the test puts there. A removal is tried on it only while
// `mapped()` holds: what the test writes through the folder shows on the
// volume, and the volume holds nothing else.
class ThrowAwayVolume {
public:
    // The value is split at its first "=": "K:=Z:/tmp/x" gives the name "K:" and the folder
    // "Z:\tmp\x". Without a variable or without "=", both stay empty and `mapped()` is false. The
    // volume is filled only after a first check has found it to lead to the folder and to hold
    // nothing else.
    explicit ThrowAwayVolume(const char* variable) {
        const std::string value = OrvelTest::environment(variable).value_or("");
        const std::size_t split = value.find('=');
        if (split == std::string::npos) return;
        name_ = value.substr(0, split);
        folder_ = value.substr(split + 1);
        std::replace(name_.begin(), name_.end(), '/', '\\');
        std::replace(folder_.begin(), folder_.end(), '/', '\\');
        if (mapped()) fill();
    }
    ~ThrowAwayVolume() {
        // Only what `fill` put there, whatever the folder holds besides.
        std::error_code ignored;
        if (!folder_.empty()) {
            fs::remove(folder_ + "\\canary.txt", ignored);
            fs::remove_all(folder_ + "\\dir", ignored);
        }
    }
    ThrowAwayVolume(const ThrowAwayVolume&) = delete;
    ThrowAwayVolume& operator=(const ThrowAwayVolume&) = delete;

    /// "K:" or "\\\\srv\\share", without a separator at its end.
    const std::string& name() const { return name_; }
    std::string root() const { return name_ + "\\"; }
    /// The folder the volume is, through drive Z: ("Z:\\tmp\\...").
    const std::string& folder() const { return folder_; }

    /// Whether the volume is the folder, and holds what `fill` put there alone.
    bool mapped() const {
        if (name_.empty() || folder_.empty()) return false;
        const std::string token = "token " + std::to_string(GetCurrentProcessId()) + " " +
                                  std::to_string(GetTickCount64()) + " " + std::to_string(++probes_);
        std::ofstream(folder_ + "\\probe.tmp") << token;
        const bool seen = OrvelTest::contentOf(fs::path(root() + "probe.tmp")) == token;
        std::error_code unread;
        std::vector<std::string> names;
        // An unreadable root leaves `names` empty and `unread` set, and either is enough for a
        // false result. The list is taken while the probe is still there, which is why "probe.tmp"
        // stands in both accepted lists.
        for (const auto& entry : fs::directory_iterator(root(), unread))
            names.push_back(entry.path().filename().string());
        std::error_code ignored;
        fs::remove(folder_ + "\\probe.tmp", ignored);
        std::sort(names.begin(), names.end());
        // Two states pass: the bare volume before `fill`, and the complete one after it. A volume
        // that has lost "dir" matches neither, so a test that removes it must call `fill` before
        // the next check. The names are sorted first because a directory is read in no fixed
        // order.
        const bool onlyOurs = names == std::vector<std::string>{"probe.tmp"} ||
                              names == std::vector<std::string>{"canary.txt", "dir", "probe.tmp"};
        return seen && onlyOurs && !unread;
    }
    /// Puts the canary file and a small tree on the volume.
    void fill() const {
        fs::create_directories(folder_ + "\\dir\\deeper");
        std::ofstream(folder_ + "\\canary.txt") << "canary";
        std::ofstream(folder_ + "\\dir\\inner.txt") << "inner";
        std::ofstream(folder_ + "\\dir\\deeper\\leaf.txt") << "leaf";
    }
    /// Whether all that `fill` put there is still there.
    bool intact() const {
        return OrvelTest::contentOf(fs::path(folder_ + "\\canary.txt")) == "canary" &&
               OrvelTest::contentOf(fs::path(folder_ + "\\dir\\inner.txt")) == "inner" &&
               OrvelTest::contentOf(fs::path(folder_ + "\\dir\\deeper\\leaf.txt")) == "leaf";
    }

private:
    std::string name_;
    std::string folder_;
    // Mutable because `mapped()` is const but needs a new number for each probe; two probes within
    // one clock tick would otherwise write the same token.
    mutable int probes_ = 0;
};

// Tries `removeAll` on each spelling, on a volume checked before each call,
// and expects it refused with nothing removed; the volume is filled again
// after a spelling that removed something, so that each is judged alone.
void expectRefused(const ThrowAwayVolume& volume, const std::vector<std::string>& spellings, const std::string& where) {
    for (const std::string& spelling : spellings) {
        // A failed ASSERT leaves this function and not the calling test. The remaining spellings
        // are then not tried, so nothing is removed on a volume that failed the check.
        ASSERT_TRUE(volume.mapped()) << "the volume is not the test's own: " << volume.name();
        const FileSys::TreeResult result = Directory::removeAll(spelling);
        EXPECT_EQ(result.error.value(), ERROR_INVALID_PARAMETER) << spelling << where << ": " << result.error.message();
        EXPECT_EQ(result.removed, 0u) << spelling << where;
        EXPECT_TRUE(volume.intact()) << spelling << where << " removed what is on " << volume.name();
        if (!volume.intact()) volume.fill();
    }
}

}  // namespace

TEST(WindowsRemoveAll, RefusesTheRootOfADriveInEverySpelling) {
    ThrowAwayVolume drive("ORVEL_TEST_REMOVAL_DRIVE");
    if (!drive.mapped()) GTEST_SKIP() << "no throw-away drive";
    const std::string k = drive.name();
    TempTree tree;
    OrvelTest::CurrentDirectory here(tree.root());  // on another drive
    expectRefused(drive,
                  {k,
                   k + "\\",
                   k + "/",
                   k + "\\\\",
                   k + ".",
                   k + "..",
                   k + ".\\",
                   k + "..\\",
                   k + "\\.",
                   k + "\\..",
                   k + "\\dir\\..",
                   k + "\\dir\\..\\",
                   k + "/dir/../",
                   k + "dir\\..",
                   k + "\\dir\\deeper\\..\\..",
                   "\\\\?\\" + k + "\\",
                   "\\\\?\\" + k,
                   "\\\\?\\" + k + "\\.",
                   "\\\\?\\" + k + "\\dir\\..",
                   "\\\\?\\" + k + "\\dir\\..\\dir",  // not resolved by Windows: refused, root or not
                   "\\\\.\\" + k + "\\",
                   "\\\\.\\" + k,
                   "//?/" + k + "/",
                   "//./" + k + "/",
                   "\\\\?\\" + k + "\\\\"},
                  " (current directory elsewhere)");
    // Wine's own name for the host's folder behind the drive.
    const std::string host = drive.folder().substr(2);  // after "Z:"
    expectRefused(drive, {"\\\\?\\unix" + host, "\\\\?\\unix" + host + "\\"}, " (by the host's path)");
    {
        // The drive's own current directory decides what "K:.." reaches.
        const std::string variable = "=" + k;
        ASSERT_TRUE(SetEnvironmentVariableA(variable.c_str(), (k + "\\dir").c_str()));
        // With K:\dir as the drive's directory, "K:.." and "K:deeper\..\.." both come out at K:\.
        // "K:" and "K:." mean K:\dir itself, and those are refused too.
        expectRefused(drive, {k, k + ".", k + "..", k + "..\\", k + "deeper\\..\\.."}, " (K's directory K:\\dir)");
        ASSERT_TRUE(drive.mapped());
        // A name below the drive's directory is an ordinary target: "K:deeper" is K:\dir\deeper,
        // and the directory and its leaf.txt make the two removed entries. This shows that
        // drive-relative paths are not refused wholesale.
        const FileSys::TreeResult inside = Directory::removeAll(k + "deeper");
        EXPECT_TRUE(inside.ok()) << inside.error.message() << " at " << inside.failedPath;
        EXPECT_EQ(inside.removed, 2u);
        EXPECT_FALSE(fs::exists(k + "\\dir\\deeper"));
        EXPECT_EQ(OrvelTest::contentOf(fs::path(k + "\\dir\\inner.txt")), "inner");
        SetEnvironmentVariableA(variable.c_str(), nullptr);
        // Puts dir\deeper back, because the checks in the next block expect every file of `fill`
        // in place.
        drive.fill();
    }
    {
        OrvelTest::CurrentDirectory onTheDrive(k + "\\dir");
        // "K:." is the current directory: refused, and nothing in it goes.
        expectRefused(drive, {k, k + ".", k + "..", ".", "..", ".\\", "..\\", "\\", "/", "deeper\\..\\.."},
                      " (current directory K:\\dir)");
    }
}

TEST(WindowsRemoveAll, RemovesADirectoryBelowAVolumeRootInEverySpelling) {
    // What a refused spelling of the root leads to, one level down, goes:
    // dir, dir\inner.txt, dir\deeper and dir\deeper\leaf.txt.
    ThrowAwayVolume drive("ORVEL_TEST_REMOVAL_DRIVE");
    ThrowAwayVolume share("ORVEL_TEST_REMOVAL_SHARE");
    if (!drive.mapped() || !share.mapped()) GTEST_SKIP() << "no throw-away drive and share";
    const std::string k = drive.name();
    // Dropping the first of the two leading separators turns \\srv\share into UNC\srv\share, the
    // form that follows "\\?\" or "\\.\".
    const std::string unc = "UNC" + share.name().substr(1);
    std::string slashed = share.name();
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    // The volume is held by reference, as `ThrowAwayVolume` cannot be copied and its destructor
    // would empty the folder.
    struct Case {
        const ThrowAwayVolume& volume;
        std::string spelling;
    };
    for (const Case& c : std::vector<Case>{{drive, k + "\\dir"},
                                           {drive, k + "/dir/"},
                                           {drive, "\\\\?\\" + k + "\\dir\\"},
                                           {drive, "\\\\.\\" + k + "\\dir"},
                                           {drive, "//./" + k + "/dir"},
                                           {drive, "//?/" + k + "/dir/"},
                                           {share, share.name() + "\\dir\\"},
                                           {share, slashed + "/dir"},
                                           {share, "\\\\?\\" + unc + "\\dir"},
                                           {share, "\\\\.\\" + unc + "\\dir\\"}}) {
        ASSERT_TRUE(c.volume.mapped()) << "the volume is not the test's own: " << c.volume.name();
        const FileSys::TreeResult result = Directory::removeAll(c.spelling);
        EXPECT_TRUE(result.ok()) << c.spelling << ": " << result.error.message() << " at " << result.failedPath;
        EXPECT_EQ(result.removed, 4u) << c.spelling;
        EXPECT_FALSE(fs::exists(c.volume.root() + "dir")) << c.spelling;
        EXPECT_EQ(OrvelTest::contentOf(fs::path(c.volume.root() + "canary.txt")), "canary") << c.spelling;
        // Each case takes dir away, and `mapped()` does not accept a volume with the canary alone,
        // so the tree is put back before the next case.
        c.volume.fill();
    }
}

TEST(WindowsRemoveAll, RemovesAFileAnotherHoldsOpenWithLeaveToDeleteIt) {
    // As a log another program writes, opened to share everything.
    TempTree tree;
    tree.file("victim\\log.txt", "l");
    // `FILE_SHARE_DELETE` lets others delete the file while this handle is open. Without it the
    // removal would meet a sharing violation, which is another test's subject.
    HANDLE writer =
        CreateFileA(tree.path("victim\\log.txt").c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const FileSys::TreeResult result = Directory::removeAll(tree.path("victim"));
    // Wine's ntdll exports this function and that of Windows does not, so its presence tells the
    // two apart.
    const bool underWine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    if (underWine) {
        // Its name stays until the writer lets go of it (as on FAT): it is
        // counted once, and the directory it keeps stays, and is said to.
        EXPECT_EQ(result.removed, 1u);
        EXPECT_EQ(result.notRemoved, 1u);
        EXPECT_EQ(result.error.value(), ERROR_DIR_NOT_EMPTY) << result.error.message();
        EXPECT_EQ(result.failedPath, tree.path("victim"));
    } else {
        EXPECT_TRUE(result.ok()) << result.error.message() << " at " << result.failedPath;
        // The two entries are log.txt and victim itself: here the open handle keeps neither the
        // name nor its directory.
        EXPECT_EQ(result.removed, 2u);
    }
    CloseHandle(writer);
    EXPECT_FALSE(fs::exists(tree.root() / "victim" / "log.txt"));
}

TEST(WindowsRemoveAll, RefusesADriveThatNothingIsMappedToAndWhatIsLessThanARoot) {
    std::string free;
    // Two questions must agree before a letter counts as free: the system reports no root for it,
    // and the library finds no directory there. If no letter from Y down to D passes, the test is
    // skipped.
    for (char letter = 'Y'; letter >= 'D' && free.empty(); --letter) {
        const std::string drive = std::string(1, letter) + ":";
        if (GetDriveTypeA((drive + "\\").c_str()) == DRIVE_NO_ROOT_DIR && !Directory::exists(drive + "\\"))
            free = drive;
    }
    if (free.empty()) GTEST_SKIP() << "no free drive letter";
    // Besides the unmapped drive these are bare prefixes, a server without a share and a volume
    // that does not exist. The expected error is the one a real root gets, so such a path is
    // refused as a kind of path and not reported as missing. The literals are wrapped in
    // std::string because a braced list in a range-for needs a single type.
    for (const std::string& spelling :
         {free, free + "\\", free + ".", free + "..", "\\\\?\\" + free + "\\", std::string("\\\\?\\"),
          std::string("\\\\.\\"), std::string("\\\\"), std::string("\\\\orvel-nobody"),
          std::string("\\\\?\\UNC\\orvel-nobody"), std::string("\\\\?\\GLOBALROOT\\Device\\OrvelNoSuchVolume\\")}) {
        const FileSys::TreeResult result = Directory::removeAll(spelling);
        EXPECT_EQ(result.error.value(), ERROR_INVALID_PARAMETER) << spelling << ": " << result.error.message();
        EXPECT_EQ(result.removed, 0u) << spelling;
    }
}

TEST(WindowsRemoveAll, RefusesTheRootOfAShareInEverySpelling) {
    ThrowAwayVolume share("ORVEL_TEST_REMOVAL_SHARE");
    if (!share.mapped()) GTEST_SKIP() << "no throw-away share";
    const std::string s = share.name();  // \\server\share
    const std::string unc = "UNC" + s.substr(1);
    std::string slashed = s;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    // A ".." at the root of a share stays there, so "\\srv\share\.." is the root again. The last
    // spelling is cut before its final separator and leaves "\\srv", a server without a share.
    expectRefused(share,
                  {s, s + "\\", s + "\\\\", s + "\\.", s + "\\..", s + "\\dir\\..", s + "\\dir\\deeper\\..\\..\\",
                   slashed, slashed + "/", "\\\\?\\" + unc, "\\\\?\\" + unc + "\\", "\\\\.\\" + unc + "\\",
                   "//?/UNC/" + slashed.substr(2) + "/", s.substr(0, s.rfind('\\'))},
                  "");
    // With the current directory on the share, "\" and "/" mean the share's root, and
    // "deeper\..\.." climbs to it from dir. The "." names dir itself and is refused as the current
    // directory.
    OrvelTest::CurrentDirectory onTheShare(s + "\\dir");
    expectRefused(share, {".", "..", "..\\", "\\", "/", "deeper\\..\\.."}, " (current directory on the share)");
}

TEST(WindowsRemoveAll, AStartThatIsALinkIsNeverEntered) {
    // start\toTarget leads to target, made for this test where it cannot make
    // links itself (under Wine).
    const auto folder = OrvelTest::environment("ORVEL_TEST_START_LINK");
    if (!folder) GTEST_SKIP() << "no link given";
    std::string base = *folder;
    std::replace(base.begin(), base.end(), '/', '\\');
    const std::string link = base + "\\start\\toTarget";
    std::string slashed = link;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const auto targetIntact = [&] {
        return OrvelTest::contentOf(fs::path(base + "\\target\\precious.txt")) == "p\n" &&
               OrvelTest::contentOf(fs::path(base + "\\target\\sub\\also.txt")) == "a\n";
    };
    // Checks the prepared files first, so that a later failure can be put down to the removal and
    // not to a target that was incomplete from the start.
    ASSERT_TRUE(targetIntact());
    OrvelTest::CurrentDirectory here(base + "\\start");
    // The spellings differ mostly in the separators after the link's name, which must not turn the
    // link into the directory behind it. The last two are relative and count on the current
    // directory being start.
    for (const std::string& spelling :
         {link, link + "\\", link + "\\\\", link + "/", slashed + "/", "\\\\?\\" + link + "\\",
          std::string("toTarget\\"), std::string("toTarget//")}) {
        const FileSys::TreeResult result = Directory::removeAll(spelling);
        // Wine would remove what the link leads to: the link stays, and is
        // said to; Windows removes the link itself.
        EXPECT_EQ(result.error.value(), ERROR_NOT_SUPPORTED) << spelling << ": " << result.error.message();
        // The path comes back exactly as it was given, trailing separators included.
        EXPECT_EQ(result.failedPath, spelling);
        EXPECT_EQ(result.removed, 0u) << spelling;
        EXPECT_EQ(result.notRemoved, 1u) << spelling;
        EXPECT_TRUE(targetIntact()) << spelling << " entered the link";
        EXPECT_NE(GetFileAttributesA(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << spelling;
    }
}

TEST(WindowsRemoveAll, NamesWhatStayedInTheFormTheCallerGave) {
    // A file held open without leave to delete it stays, and so do the two
    // directories above it; the first failure names the file as the caller
    // named the start, never in the "\\?\" form the removal works in.
    TempTree tree;
    const std::string root = tree.path();
    std::string slashed = root;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    OrvelTest::CurrentDirectory here(tree.root());
    struct Case {
        std::string start;
        std::string name;
    };
    // `start` is what the removal is given, and `name` is the entry it must reach.
    // "sub\..\victim\" shows that the report keeps even an unresolved ".." of the caller, and the
    // cases with "victim." that a final dot survives.
    for (const Case& c : std::vector<Case>{{root + "\\victim", "victim"},
                                           {root + "\\victim\\\\", "victim"},
                                           {slashed + "/victim/", "victim"},
                                           {"\\\\?\\" + root + "\\victim", "victim"},
                                           {"victim", "victim"},
                                           {"sub\\..\\victim\\", "victim"},
                                           {root + "\\victim.", "victim."},
                                           {".\\victim.", "victim."}}) {
        // The tree is built through the verbatim form, so that "victim." is made with its dot
        // whatever spelling the case uses.
        const std::string at = "\\\\?\\" + root + "\\" + c.name;
        ASSERT_FALSE(Directory::create(at));
        ASSERT_FALSE(Directory::create(at + "\\sub"));
        for (const char* file : {"\\a.txt", "\\sub\\b.txt", "\\sub\\held.txt"}) ASSERT_TRUE(write(at + file));
        // A share mode of 0 lets nobody else open the file, for deletion or otherwise, so the
        // removal meets `ERROR_SHARING_VIOLATION` at it.
        HANDLE held =
            CreateFileA((at + "\\sub\\held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const FileSys::TreeResult result = Directory::removeAll(c.start);
        // Let go of before the checks, because the second removal at the end of the loop has to
        // clear the tree for the next case.
        CloseHandle(held);
        // The expected path is the caller's start without its trailing separators, plus the part
        // below it. For "victim" that is "victim\sub\held.txt"; a start with forward slashes keeps
        // them, and only the added part uses backslashes.
        std::string named = c.start;
        while (named.back() == '\\' || named.back() == '/') named.pop_back();
        EXPECT_EQ(result.failedPath, named + "\\sub\\held.txt") << c.start;
        EXPECT_EQ(result.error.value(), ERROR_SHARING_VIOLATION) << c.start << ": " << result.error.message();
        // a.txt and sub\b.txt go, which makes two; held.txt, sub and victim stay, which makes
        // three. One file that resists does not stop the removal of its neighbours.
        EXPECT_EQ(result.removed, 2u) << c.start;
        EXPECT_EQ(result.notRemoved, 3u) << c.start;
        const FileSys::TreeResult rest = Directory::removeAll(at);
        ASSERT_TRUE(rest.ok()) << c.start << ": " << rest.error.message() << " at " << rest.failedPath;
    }
}

namespace {

// What a test does to the tree just before the removal opens a directory:
// `change` gets the directory's path and how often it was opened before.
struct Meanwhile {
    std::function<void(const std::string& path, int before)> change;
    // Counts by path how often a directory was opened. A path not met before starts at 0, and
    // tests read the totals after the removal.
    std::map<std::string, int> opened;
};

// The removal takes a plain function and a context pointer, so the state travels as a `Meanwhile`,
// which must outlive the call. The count is raised after its value is taken: the first opening of
// a path passes 0, the second 1.
void changeMeanwhile(const std::string& path, void* context) {
    auto& meanwhile = *static_cast<Meanwhile*>(context);
    meanwhile.change(path, meanwhile.opened[path]++);
}

}  // namespace

TEST(WindowsRemoveAll, WhatChangesMeanwhileIsNoFailure) {
    // victim\a.txt, victim\sub\b.txt, victim\sub\inner\c.txt: six entries.
    struct Case {
        const char* what;
        std::function<void(TempTree&, const std::string& path, int before)> change;
        std::size_t removed;
    };
    // Each count starts from the six entries. The first case adds late.txt, later and later\d.txt,
    // giving nine; the second adds one file, giving seven. In the third, the test itself takes sub
    // with three entries in it, which leaves a.txt and victim. In the last nothing is left to
    // remove. Entries that the test removed are not counted.
    const std::vector<Case> cases{
        {"a file and a tree put in the start meanwhile",
         [](TempTree& tree, const std::string& path, int before) {
             // Acts on the first opening of sub alone. By then the start has been listed, so the
             // new entries must be found by looking at it again.
             if (path != tree.path("victim\\sub") || before > 0) return;
             tree.file("victim\\late.txt", "l");
             tree.file("victim\\later\\d.txt", "d");
         },
         9},
        {"a file put in a subdirectory already listed",
         [](TempTree& tree, const std::string& path, int before) {
             // While inner is being opened, its parent sub has already been listed, so late.txt is
             // missing from that listing and has to be found afterwards.
             if (path == tree.path("victim\\sub\\inner") && before == 0) tree.file("victim\\sub\\late.txt", "l");
         },
         7},
        {"a subdirectory gone before it is opened",
         [](TempTree& tree, const std::string& path, int) {
             if (path == tree.path("victim\\sub")) fs::remove_all(tree.root() / "victim" / "sub");
         },
         2},
        {"the start gone before it is opened",
         [](TempTree& tree, const std::string& path, int) {
             if (path == tree.path("victim")) fs::remove_all(tree.root() / "victim");
         },
         0},
    };
    for (const Case& c : cases) {
        TempTree tree;
        tree.file("victim\\a.txt", "a");
        tree.file("victim\\sub\\b.txt", "b");
        tree.file("victim\\sub\\inner\\c.txt", "c");
        Meanwhile meanwhile{[&](const std::string& path, int before) { c.change(tree, path, before); }, {}};
        // `removeTree` is called directly because it accepts the hook; `Directory::removeAll` is
        // given just a path in these tests.
        const auto report = FileSys::Detail::removeTree(tree.path("victim"), changeMeanwhile, &meanwhile);
        EXPECT_FALSE(report.firstError) << c.what << ": " << report.firstError.message() << " at "
                                        << report.firstFailedPath;
        EXPECT_EQ(report.removed, c.removed) << c.what;
        EXPECT_EQ(report.notRemoved, 0u) << c.what;
        EXPECT_FALSE(fs::exists(tree.root() / "victim")) << c.what;
    }
}

TEST(WindowsRemoveAll, ADirectoryFilledAgainAtEveryPassIsGivenUpAfterAFew) {
    // Each pass over the directory finds a new subdirectory in it, and while
    // the removal is in there, a file appears beside it (ten times at most):
    // the removal does not chase it for ever, and says that it stayed.
    for (const std::string directory : {"victim", "victim\\sub"}) {
        TempTree tree;
        tree.file("victim\\sub\\a.txt", "a");
        const std::string path = tree.path(directory);
        Meanwhile meanwhile{[&](const std::string& opened, int before) {
                                // Opening the directory for the first time makes d0 in it, the
                                // second time d1, and so on. The hook runs before the directory is
                                // opened, so the new one is there to be found in that pass.
                                if (opened == path && before < 10) tree.dir(directory + "\\d" + std::to_string(before));
                                // Entering d0 puts late0 beside it: the path is cut after "\d",
                                // which leaves the "0". That file arrives after the listing, so
                                // the directory cannot be removed at the end of the pass and
                                // another pass is needed.
                                if (opened.rfind(path + "\\d", 0) == 0)
                                    tree.file(directory + "\\late" + opened.substr(path.size() + 2));
                            },
                            {}};
        const auto report = FileSys::Detail::removeTree(tree.path("victim"), changeMeanwhile, &meanwhile);
        // Three openings are expected although the hook would go on to ten, so it is the removal
        // that stops. The error then names the refilled directory itself, also where that is not
        // the start.
        EXPECT_EQ(meanwhile.opened[path], 3) << directory;
        EXPECT_EQ(report.firstError.value(), ERROR_DIR_NOT_EMPTY) << directory << ": " << report.firstError.message();
        EXPECT_EQ(report.firstFailedPath, path);
        EXPECT_TRUE(fs::exists(tree.root() / "victim")) << directory;
    }
}

TEST(WindowsRemoveAll, ANewFileAtTheNameOfALingeringOneIsRemovedToo) {
    // victim\log.txt is held open with leave to delete it; while the removal
    // is in victim\sub, the holder lets go of it and another file takes its
    // name (one made before, so that it cannot reuse the old one's number).
    TempTree tree;
    tree.file("victim\\log.txt", "old");
    tree.file("new.txt", "new");
    tree.dir("victim\\sub");
    HANDLE writer =
        CreateFileA(tree.path("victim\\log.txt").c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    Meanwhile meanwhile{[&](const std::string& path, int before) {
                            if (path != tree.path("victim\\sub") || before > 0) return;
                            CloseHandle(writer);
                            // Marks the handle as closed for the check after the removal, which
                            // closes it only if the hook did not get that far. Closing it twice
                            // would be an error.
                            writer = INVALID_HANDLE_VALUE;
                            // Closing the handle above frees the old name, and the rename then
                            // puts a different file there. The removal has already dealt with
                            // log.txt once, and must not take the newcomer for the old file still
                            // lingering.
                            fs::rename(tree.root() / "new.txt", tree.root() / "victim" / "log.txt");
                        },
                        {}};
    const auto report = FileSys::Detail::removeTree(tree.path("victim"), changeMeanwhile, &meanwhile);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(report.firstError) << report.firstError.message() << " at " << report.firstFailedPath;
    EXPECT_EQ(report.removed, 4u);  // both files, sub and victim
    EXPECT_FALSE(fs::exists(tree.root() / "victim"));
}

TEST(WindowsRemoveAll, AStartMovedAwayBetweenPassesIsNotFollowedNorItsSuccessorEmptied) {
    TempTree tree;
    tree.file("victim\\a.txt", "a");
    tree.file("victim\\sub\\b.txt", "b");
    Meanwhile meanwhile{[&](const std::string& path, int before) {
                            // late.txt keeps victim from being empty after the first pass and so
                            // forces a second one, which is where the next step takes hold.
                            if (path == tree.path("victim\\sub") && before == 0) tree.file("victim\\late.txt", "l");
                            // At the second opening the directory is moved to "aside" and another
                            // takes its name. The path is the same but the directory is not, so
                            // neither may be emptied: keep.txt belongs to the successor, and
                            // late.txt has moved away with the original.
                            if (path == tree.path("victim") && before == 1) {
                                fs::rename(tree.root() / "victim", tree.root() / "aside");
                                tree.file("victim\\keep.txt", "k");
                            }
                        },
                        {}};
    const auto report = FileSys::Detail::removeTree(tree.path("victim"), changeMeanwhile, &meanwhile);
    EXPECT_EQ(meanwhile.opened[tree.path("victim")], 2);
    EXPECT_EQ(OrvelTest::contentOf(tree.root() / "victim" / "keep.txt"), "k");
    EXPECT_EQ(OrvelTest::contentOf(tree.root() / "aside" / "late.txt"), "l");
    EXPECT_EQ(report.removed, 3u);  // a.txt, sub\b.txt, sub
}

TEST(WindowsRemoveAll, ADirectoryAnotherHoldsIsWaitedFor) {
    // Held as another removal of the tree holds it while it empties it:
    // nobody may remove it meanwhile. It is let go of in a moment.
    TempTree tree;
    tree.file("victim\\sub\\a.txt", "a");
    // Leaving out `FILE_SHARE_DELETE` is what keeps others from removing the directory while the
    // handle is open. `FILE_FLAG_BACKUP_SEMANTICS` is needed for `CreateFileA` to open a directory
    // at all.
    HANDLE held =
        CreateFileA(tree.path("victim\\sub").c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The handle is released from a second thread, since `removeAll` occupies this one. Success
    // therefore means that the removal waited and tried again instead of reporting the directory
    // as held.
    std::thread letGo([held] {
        Sleep(300);
        CloseHandle(held);
    });
    const FileSys::TreeResult result = Directory::removeAll(tree.path("victim"));
    // Joined before the checks, because destroying a thread that is still joinable ends the
    // program.
    letGo.join();
    EXPECT_TRUE(result.ok()) << result.error.message() << " at " << result.failedPath;
    EXPECT_EQ(result.removed, 3u);
    EXPECT_FALSE(fs::exists(tree.root() / "victim"));
}

TEST(WindowsRemoveAll, RemovalsOfOneTreeAtOnceAllSucceedAndEachEntryCountsOnce) {
    constexpr int removals = 4;
    // How the threads interleave differs from run to run, so ten rounds on fresh trees give a
    // clash more chances to show.
    for (int round = 0; round < 10; ++round) {
        TempTree tree;
        std::size_t entries = 1;
        for (int s = 0; s < 4; ++s) {
            for (int d = 0; d < 3; ++d) {
                for (int f = 0; f < 3; ++f) {
                    tree.file("victim\\s" + std::to_string(s) + "\\d" + std::to_string(d) + "\\f" + std::to_string(f));
                }
                // Three files and their directory make four. Each of the four s directories
                // therefore holds 3 * 4 = 12 entries and counts once itself, and with victim the
                // sum is 1 + 4 * 13 = 53.
                entries += 4;
            }
            entries += 1;
        }
        // Given its full size before the threads start, the vector does not move while they run,
        // and each thread writes to its own element without a lock.
        std::vector<FileSys::TreeResult> results(removals);
        std::vector<std::thread> threads;
        for (int r = 0; r < removals; ++r) {
            // `r` is captured by value, because the loop changes it while the thread may not have
            // started yet; the rest is shared by reference.
            threads.emplace_back([&, r] { results[r] = Directory::removeAll(tree.path("victim")); });
        }
        for (std::thread& thread : threads) thread.join();
        std::size_t removed = 0;
        for (const FileSys::TreeResult& result : results) {
            EXPECT_TRUE(result.ok()) << "round " << round << ": " << result.error.message() << " at "
                                     << result.failedPath;
            EXPECT_EQ(result.notRemoved, 0u) << "round " << round;
            removed += result.removed;
        }
        // The four results must add up to 53 between them. An entry that two removals both claimed
        // would raise the sum, and one that each left to the others would lower it.
        EXPECT_EQ(removed, entries) << "round " << round;
        EXPECT_FALSE(fs::exists(tree.root() / "victim")) << "round " << round;
    }
}
