// SPDX-License-Identifier: MIT
// File::copy on POSIX against hostile sources and targets: special files,
// links, read-only and foreign-owned targets, set-ID programs, other file
// systems, size limits and a copier killed half-way.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <orvel/filesys/File.h>
#include "filesys/platform/PosixCopy.h"
#include "filesys/platform/PosixNoReplace.h"
#include "filesys/platform/RandomName.h"
#include "support/SwappedDirectory.h"
#include "support/TempTree.h"

using FileSys::File;
using OrvelTest::contentOf;
using OrvelTest::TempTree;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> entriesOf(const fs::path& directory) {
    std::vector<std::string> names;
    // The iterator leaves out "." and ".." but gives other names with a leading dot, so a
    // temporary file left behind shows up in the comparisons. Sorting makes the result independent
    // of the directory's order.
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    return OrvelTest::sorted(names);
}

// Binding the socket is what creates the file. Closing the descriptor does not remove it, so a
// socket file with nobody listening stays behind for the tests.
bool makeSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address has a fixed array for the path, and the NUL must fit too. A tree at a very long
    // path therefore fails here instead of being cut short.
    if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

struct stat statusOf(const std::string& path) {
    struct stat status {};
    // lstat describes a link itself and not what it points to. If the call fails, the zeroed
    // record is returned, so a path that does not exist reads as mode 0.
    lstat(path.c_str(), &status);
    return status;
}

// Every case runs with each kind of temporary file the copy can use: the
// unnamed one where the file system has it, and the named fallback.
class PosixCopy : public ::testing::TestWithParam<FileSys::Platform::CopyTemporary> {
protected:
    // Goes through the platform's own copy function, because the public File::copy is not told
    // which kind of temporary to use. The kind is the parameter of the running test.
    static bool copy(const std::string& source, const std::string& target, bool failIfExists) {
        return FileSys::Platform::copyFileThrough(source.c_str(), target.c_str(), failIfExists, GetParam()) != 0;
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(BothTemporaries, PosixCopy,
                         ::testing::Values(FileSys::Platform::CopyTemporary::unnamedWherePossible,
                                           FileSys::Platform::CopyTemporary::named),
                         [](const auto& info) {
                             // The text becomes the end of the test's name, so it must differ
                             // between the two parameters.
                             return info.param == FileSys::Platform::CopyTemporary::named ? "Named" : "Unnamed";
                         });

TEST_P(PosixCopy, SourcesThatAreNotRegularFilesAreRefusedAtOnce) {
    TempTree tree;
    ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0600), 0);
    ASSERT_TRUE(makeSocket(tree.path("sock")));
    tree.dir("dir");
    // The four kinds differ in how an open goes wrong: a FIFO may block, a socket cannot be
    // opened, a directory opens but cannot be read as a file, and a device can be read without
    // being a file.
    const std::string sources[] = {tree.path("fifo"), tree.path("sock"), tree.path("dir"), "/dev/null"};
    for (const auto& source : sources) {
        // A FIFO without a writer would block an ordinary open for ever.
        const int status = OrvelTest::inChildWithin(5, [&] { return copy(source, tree.path("out"), false) ? 1 : 0; });
        // The child returns 1 if the copy claims success, so 0 means that it was refused and came
        // back in time.
        EXPECT_EQ(status, 0) << source;
    }
    // Neither the target "out" nor a temporary may be there after four refused copies.
    EXPECT_EQ(entriesOf(tree.root()), (std::vector<std::string>{"dir", "fifo", "sock"}));
}

TEST_P(PosixCopy, TargetsThatAreNotRegularFilesAreNeverReplaced) {
    TempTree tree;
    tree.file("source.txt", "new");
    tree.dir("dir");
    ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0600), 0);
    ASSERT_TRUE(makeSocket(tree.path("sock")));
    std::vector<std::string> targets = {"dir", "fifo", "sock"};
    // A device node can be made by root alone, and even root may be refused in a container. The
    // target joins the list only if it was really made.
    if (geteuid() == 0 && mknod(tree.path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        targets.push_back("null");
    }
    for (const auto& target : targets) {
        // The mode word holds the file type as well as the permissions, so this comparison notices
        // a FIFO or device that was replaced by a regular file.
        const mode_t before = statusOf(tree.path(target)).st_mode;
        const int status = OrvelTest::inChildWithin(
            5, [&] { return copy(tree.path("source.txt"), tree.path(target), false) ? 1 : 0; });
        EXPECT_EQ(status, 0) << target;
        EXPECT_EQ(statusOf(tree.path(target)).st_mode, before) << target;
    }
    // The source belongs to the expected entries too. Whatever else is found was left by a copy.
    targets.push_back("source.txt");
    EXPECT_EQ(entriesOf(tree.root()), OrvelTest::sorted(targets));
}

TEST_P(PosixCopy, ALinkTargetIsWrittenThrough) {
    TempTree tree;
    tree.file("source.txt", "new bytes");
    tree.file("real/target.txt", "old");
    ASSERT_TRUE(tree.link("link.txt", "real/target.txt", false));
    // The file behind the link gets the bytes and the link stays a link. A rename onto the link's
    // own name would have replaced the link instead.
    ASSERT_TRUE(copy(tree.path("source.txt"), tree.path("link.txt"), false));
    EXPECT_TRUE(fs::is_symlink(tree.root() / "link.txt"));
    EXPECT_EQ(contentOf(tree.root() / "real" / "target.txt"), "new bytes");
    // The directory of the real file is checked for leftovers as well, since the writing happens
    // there and not beside the link.
    EXPECT_EQ(entriesOf(tree.root() / "real"), (std::vector<std::string>{"target.txt"}));

    // A link whose target cannot be reached is refused with either setting of the flag, and the
    // directories it names are not made.
    ASSERT_TRUE(tree.link("dangling.txt", "nowhere/at/all", false));
    EXPECT_FALSE(copy(tree.path("source.txt"), tree.path("dangling.txt"), false));
    EXPECT_FALSE(copy(tree.path("source.txt"), tree.path("dangling.txt"), true));
    EXPECT_TRUE(fs::is_symlink(tree.root() / "dangling.txt"));
    EXPECT_FALSE(fs::exists(tree.root() / "nowhere"));
}

TEST_P(PosixCopy, AReadOnlyTargetIsRefusedForEveryUser) {
    TempTree tree;
    tree.file("source.txt", "new");
    tree.file("target.txt", "old");
    // Root passes over permission bits when it opens a file. To refuse root too, the copy has to
    // look at the mode itself and cannot rely on a failing open.
    fs::permissions(tree.root() / "target.txt", fs::perms::owner_read | fs::perms::group_read);
    EXPECT_FALSE(copy(tree.path("source.txt"), tree.path("target.txt"), false));
    EXPECT_EQ(contentOf(tree.root() / "target.txt"), "old");
}

TEST_P(PosixCopy, SetIdBitsSpeakOnlyForTheSourcesOwnerAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files to other owners needs root";
    TempTree tree;
    tree.file("foreign", "program");
    tree.file("own", "program");
    ASSERT_EQ(chown(tree.path("foreign").c_str(), 1234, 1234), 0);
    // The mode is set after the owner, because changing the owner of a file can clear its set-ID
    // bits. 06755 is both set-ID bits on top of 0755.
    ASSERT_EQ(chmod(tree.path("foreign").c_str(), 06755), 0);
    ASSERT_EQ(chmod(tree.path("own").c_str(), 06755), 0);

    ASSERT_TRUE(copy(tree.path("foreign"), tree.path("foreign-copy"), true));
    // The fresh copy belongs to root and not to user 1234. With the bits kept, a program of that
    // user would have become one that runs as root.
    const struct stat foreignCopy = statusOf(tree.path("foreign-copy"));
    EXPECT_EQ(foreignCopy.st_uid, 0u);
    EXPECT_EQ(foreignCopy.st_mode & 07777, 0755u);

    ASSERT_TRUE(copy(tree.path("own"), tree.path("own-copy"), true));
    // Source and copy have the same owner and group here, so the bits mean the same on both and
    // are kept.
    EXPECT_EQ(statusOf(tree.path("own-copy")).st_mode & 07777, 06755u);

    // Replacing a file of the source's owner: the copy is theirs, bits and all.
    tree.file("theirs", "old");
    ASSERT_EQ(chown(tree.path("theirs").c_str(), 1234, 1234), 0);
    ASSERT_TRUE(copy(tree.path("foreign"), tree.path("theirs"), false));
    // The replaced file belonged to 1234 and its copy still does, so the bits again speak for the
    // owner they came from.
    EXPECT_EQ(statusOf(tree.path("theirs")).st_mode & 07777, 06755u);
}

TEST_P(PosixCopy, AReplacedTargetKeepsItsOwnerAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files to other owners needs root";
    TempTree tree;
    tree.file("source.txt", "new");
    tree.file("target.txt", "old");
    // The two numbers differ, so an owner and group given in the wrong order would be noticed.
    ASSERT_EQ(chown(tree.path("target.txt").c_str(), 4321, 5678), 0);
    ASSERT_TRUE(copy(tree.path("source.txt"), tree.path("target.txt"), false));
    const struct stat target = statusOf(tree.path("target.txt"));
    EXPECT_EQ(target.st_uid, 4321u);
    EXPECT_EQ(target.st_gid, 5678u);
    EXPECT_EQ(contentOf(tree.root() / "target.txt"), "new");
}

TEST(PosixCopyKilled, ACopyKilledAtAnyMomentLeavesNothingBehind) {
    TempTree tree;
    tree.dir("out");
    {
        std::ofstream big(tree.root() / "big", std::ios::binary);
        const std::string chunk(1 << 20, 'b');
        // 64 MiB make one copy last long enough for most of the kills below to land inside it.
        for (int i = 0; i < 64; ++i) big << chunk;
    }
    const auto bigSize = fs::file_size(tree.root() / "big");
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        if (child == 0) {
            // The child copies to one new name after another until it is killed, so the kill meets
            // a different stage of a copy each time.
            for (int i = 0;; ++i) (void)File::copy(tree.path("big"), tree.path("out/copy" + std::to_string(i)), true);
        }
        // The waiting time grows by 7 milliseconds a round, from 3 to 80, to spread the kills over
        // the course of the copies.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * round));
        kill(child, SIGKILL);
        // Waiting for the child makes sure that it has really ended, so nothing changes in the
        // directory while it is examined.
        waitpid(child, nullptr, 0);
        // Only complete copies; where the file system has no unnamed files, a
        // copy's temporary may stay too: of mode 0600, it goes with the next
        // copy there; killed between taking its final mode and its link, it
        // is complete and stays (nothing tells it from a user's file).
        std::vector<std::string> leftovers;
        for (const auto& name : entriesOf(tree.root() / "out")) {
            // Temporaries are told apart by their leading dot. They are set aside, and complete
            // copies are checked and removed first.
            if (name[0] == '.') {
                leftovers.push_back(name);
                continue;
            }
            EXPECT_EQ(name.rfind("copy", 0), 0u) << name;
            EXPECT_EQ(fs::file_size(tree.root() / "out" / name), bigSize) << name;
            fs::remove(tree.root() / "out" / name);
        }
        for (const std::string& leftover : leftovers) {
            // Recovers the target's name from the temporary's. In ".copy5.orvel-copy" the marker
            // starts at 6, so five characters from position 1 give "copy5".
            const std::string target = leftover.substr(1, leftover.find(".orvel-copy") - 1);
            EXPECT_EQ(leftover, FileSys::Platform::temporaryNameFor(target, 0));
            const struct stat left = statusOf(tree.path("out/" + leftover));
            // A mode other than 0600 means the copy had already given the file its final one. It
            // must then have the source's mode and full size, and the test removes it by hand.
            if ((left.st_mode & 07777) != 0600) {
                EXPECT_EQ(left.st_mode & 07777, statusOf(tree.path("big")).st_mode & 07777) << leftover;
                EXPECT_EQ(static_cast<std::uintmax_t>(left.st_size), bigSize) << leftover;
                fs::remove(tree.root() / "out" / leftover);
                continue;
            }
            // A leftover of mode 0600 has to go with the next copy to the same target. The check
            // for an empty directory below fails if it does not.
            EXPECT_TRUE(File::copy(tree.path("big"), tree.path("out/" + target), true));
            fs::remove(tree.root() / "out" / target);
        }
        EXPECT_TRUE(entriesOf(tree.root() / "out").empty());
    }
}

TEST_P(PosixCopy, ATargetPathCloseToTheSystemLimitWorks) {
    TempTree tree;
    tree.file("source.txt", "deep");
    // Directories of 200-byte names until the path is a few bytes short of PATH_MAX.
    std::string directory = tree.path();
    const std::string name = "t.txt";
    // Each level adds 201 characters, a slash and 200 letters. The loop stops while there is still
    // room for one more directory, the slash and the file name.
    while (directory.size() + 201 + name.size() + 1 < PATH_MAX - 1) {
        directory += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    }
    // The rest is chosen to reach the limit exactly. With a PATH_MAX of 4096 the target comes to
    // 4095 characters, and its NUL takes the last byte. A temporary beside it has a longer name
    // than "t.txt", so its full path would no longer fit into one call.
    const std::size_t rest = PATH_MAX - 2 - directory.size() - name.size() - 1;
    directory += "/" + std::string(std::min<std::size_t>(rest, 250), 'e');
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    const std::string target = directory + "/" + name;
    ASSERT_GE(target.size(), static_cast<std::size_t>(PATH_MAX - 10));
    ASSERT_LT(target.size(), static_cast<std::size_t>(PATH_MAX));
    EXPECT_TRUE(copy(tree.path("source.txt"), target, true));
    EXPECT_EQ(contentOf(target), "deep");
    // The second copy replaces what the first one made, so both ways of putting a target in place
    // are tried at this length.
    EXPECT_TRUE(copy(tree.path("source.txt"), target, false));
    EXPECT_EQ(entriesOf(directory), (std::vector<std::string>{name}));
}

TEST_P(PosixCopy, CopiesAcrossFileSystemsHaveTheSourcesBytes) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
    TempTree tree;
    // The process number keeps test runs going on at the same time out of each other's files in
    // this shared directory.
    const fs::path source = fs::path("/dev/shm") / ("orvel-copy-" + std::to_string(getpid()));
    std::string bytes;
    // The pattern repeats after 23 bytes, which divides no usual block size. A block that is lost,
    // doubled or out of place therefore changes the result.
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>('a' + i % 23);
    std::ofstream(source, std::ios::binary) << bytes;
    const bool copied = copy(source.string(), tree.path("copy"), true);
    // The source lies outside the tree, so it is removed by hand, and before any check is made.
    fs::remove(source);
    EXPECT_TRUE(copied);
    EXPECT_EQ(contentOf(tree.root() / "copy"), bytes);
}

TEST_P(PosixCopy, AFailureAfterTheCopyStartedLeavesNothingBehind) {
    TempTree tree;
    tree.file("source.txt", std::string(200000, 's'));
    tree.file("target.txt", "old");
    const int status = OrvelTest::inChildWithin(10, [&] {
        // Going over the size limit would normally kill the process with this signal. Ignored, it
        // lets the write fail with an error, which is the path under test.
        signal(SIGXFSZ, SIG_IGN);
        // The limit is half the source's 200000 bytes, so the failure comes in the middle of the
        // data. It is set in a child because it would otherwise bind the rest of the test run.
        const rlimit limit{100000, 100000};
        // The 2 keeps a limit that could not be set apart from a copy that wrongly succeeded,
        // which returns 1.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        const bool fresh = copy(tree.path("source.txt"), tree.path("fresh.txt"), true);
        const bool replaced = copy(tree.path("source.txt"), tree.path("target.txt"), false);
        return fresh || replaced ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(entriesOf(tree.root()), (std::vector<std::string>{"source.txt", "target.txt"}));
    EXPECT_EQ(contentOf(tree.root() / "target.txt"), "old");
}

TEST_P(PosixCopy, EveryDescriptorIsReleased) {
    TempTree tree;
    tree.file("source.txt", "x");
    tree.file("target.txt", "old");
    const long before = OrvelTest::openHandleCount();
    // A negative count means that the handles could not be counted, and the comparison at the end
    // would then prove nothing.
    ASSERT_GE(before, 0);
    // Each round takes a successful copy, one refused because the target exists, and one that
    // fails for want of a source. A descriptor lost on any of these ways would raise the count by
    // a thousand.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(copy(tree.path("source.txt"), tree.path("target.txt"), false));
        ASSERT_FALSE(copy(tree.path("source.txt"), tree.path("target.txt"), true));
        ASSERT_FALSE(copy(tree.path("missing"), tree.path("target.txt"), false));
    }
    EXPECT_EQ(OrvelTest::openHandleCount(), before);
}

namespace {

// Copies through the system's calls but one, which fails.
int failing(int) {
    errno = EIO;
    return -1;
}
int failingRename(int, const char*, int, const char*) {
    errno = EIO;
    return -1;
}

// The mode the temporary had once its bytes were written, as the copy saw it.
mode_t modeWhenWritten = 0;
// Used as the hook that the copy calls with its open temporary once the bytes are in it. It asks
// through the descriptor, because an unnamed file has no path to ask by.
void lookAtTemporary(int fd) {
    struct stat status {};
    fstat(fd, &status);
    modeWhenWritten = status.st_mode & 07777;
}

// Like the fixture's copy, but with a table of calls in which a test has replaced one or more
// entries.
bool copyWith(const std::string& source, const std::string& target, bool failIfExists,
              FileSys::Platform::CopyTemporary kind, const FileSys::Platform::CopyCalls& calls) {
    return FileSys::Platform::copyFileThrough(source.c_str(), target.c_str(), failIfExists, kind, calls) != 0;
}

}  // namespace

TEST_P(PosixCopy, AccessAndModificationTimesAreBothKept) {
    TempTree tree;
    tree.file("source.txt", "times");
    // utimensat takes the access time first and the modification time second. The values differ in
    // seconds and in nanoseconds, so neither swapping nor rounding them passes.
    const timespec times[2] = {{1000000000, 123456789}, {1500000000, 987654321}};
    tree.file("target.txt", "old");
    for (const char* target : {"fresh.txt", "target.txt"}) {
        // Set again each time: reading the source moves its access time on.
        ASSERT_EQ(utimensat(AT_FDCWD, tree.path("source.txt").c_str(), times, 0), 0);
        ASSERT_TRUE(copy(tree.path("source.txt"), tree.path(target), false)) << target;
        // Reads only the status and not the content, so the check does not move the access time it
        // is about to compare.
        const struct stat copied = statusOf(tree.path(target));
        EXPECT_EQ(copied.st_atim.tv_sec, times[0].tv_sec) << target;
        EXPECT_EQ(copied.st_atim.tv_nsec, times[0].tv_nsec) << target;
        EXPECT_EQ(copied.st_mtim.tv_sec, times[1].tv_sec) << target;
        EXPECT_EQ(copied.st_mtim.tv_nsec, times[1].tv_nsec) << target;
    }
}

TEST_P(PosixCopy, HolesStayHoles) {
    TempTree tree;
    const std::string source = tree.path("sparse.img");
    {
        const int fd = open(source.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        const std::string data(1 << 20, 'd');
        // One MiB of data at 8 MiB and one at 40 MiB, with the length then set to 64 MiB. That
        // leaves holes before, between and after the data, and the last one comes from ftruncate
        // alone.
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), off_t{8} << 20), static_cast<ssize_t>(data.size()));
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), off_t{40} << 20), static_cast<ssize_t>(data.size()));
        ASSERT_EQ(ftruncate(fd, off_t{64} << 20), 0);
        close(fd);
    }
    // st_blocks counts units of 512 bytes. The source holds 2 MiB of data, so more than 8 MiB on
    // disk means that the file system filled the holes and there is nothing to test.
    if (statusOf(source).st_blocks * 512 > (off_t{8} << 20)) GTEST_SKIP() << "this file system keeps no holes";
    ASSERT_TRUE(copy(source, tree.path("copy.img"), true));
    const struct stat copied = statusOf(tree.path("copy.img"));
    EXPECT_EQ(copied.st_size, off_t{64} << 20);
    // The bound is twice the real data, to leave room for the file system's own rounding, and
    // still far below the 64 MiB of a copy written in full.
    EXPECT_LE(copied.st_blocks * 512, off_t{4} << 20) << "the holes were written as data";
    // Saving space must not change the content: both files are compared byte for byte, holes
    // reading as zeros.
    EXPECT_EQ(std::system(("cmp -s '" + source + "' '" + tree.path("copy.img") + "'").c_str()), 0);
}

TEST_P(PosixCopy, TheTemporaryIsNeverReadableByOthers) {
    TempTree tree;
    tree.file("source.txt", "private");
    // A source that everyone may read, so a temporary that simply took over its mode at creation
    // would be caught.
    ASSERT_EQ(chmod(tree.path("source.txt").c_str(), 0644), 0);
    FileSys::Platform::CopyCalls calls = FileSys::Platform::systemCopyCalls();
    calls.written = lookAtTemporary;
    // Starts with every bit set, so the check fails if the hook is never called.
    modeWhenWritten = 07777;
    ASSERT_TRUE(copyWith(tree.path("source.txt"), tree.path("copy.txt"), true, GetParam(), calls));
    EXPECT_EQ(modeWhenWritten & 077, 0u) << std::oct << modeWhenWritten;
    // The wider mode does arrive in the end, once the file is complete.
    EXPECT_EQ(statusOf(tree.path("copy.txt")).st_mode & 07777, 0644u);
}

TEST_P(PosixCopy, AFailureToFinishTheTemporaryLeavesTheOldTargetAndNothingElse) {
    struct Case {
        const char* what;
        FileSys::Platform::CopyCalls calls;
    };
    // Three tables with one failing call each, taken from the last steps of a copy, when the bytes
    // are already written and the temporary has to be given up.
    FileSys::Platform::CopyCalls sync = FileSys::Platform::systemCopyCalls();
    sync.fdatasync = failing;
    FileSys::Platform::CopyCalls close = FileSys::Platform::systemCopyCalls();
    close.close = failing;
    FileSys::Platform::CopyCalls rename = FileSys::Platform::systemCopyCalls();
    rename.renameat = failingRename;
    for (const Case& c : {Case{"fdatasync", sync}, Case{"close", close}, Case{"rename", rename}}) {
        TempTree tree;
        tree.file("source.txt", "new bytes");
        tree.file("target.txt", "old");
        EXPECT_FALSE(copyWith(tree.path("source.txt"), tree.path("target.txt"), false, GetParam(), c.calls)) << c.what;
        EXPECT_EQ(contentOf(tree.root() / "target.txt"), "old") << c.what;
        EXPECT_EQ(entriesOf(tree.root()), (std::vector<std::string>{"source.txt", "target.txt"})) << c.what;
        // A second link would mean that the old target was still known under another name.
        EXPECT_EQ(statusOf(tree.path("target.txt")).st_nlink, 1u) << c.what;
    }
}

TEST_P(PosixCopy, ALeftoverOfAKilledCopyGoesWithTheNextCopyAndALiveOneStays) {
    TempTree tree;
    tree.file("source.txt", "new");
    tree.file("target.txt", "old");
    const std::string leftover = FileSys::Platform::temporaryNameFor("target.txt", 0);
    const std::string live = FileSys::Platform::temporaryNameFor("target.txt", 1);
    tree.file(leftover, std::string(1000, 'x'));  // as a killed copy leaves it: nobody holds it, mode 0600
    // The mode is what marks a leftover as a copy's own. One with another mode is not cleared
    // away.
    ASSERT_EQ(chmod(tree.path(leftover).c_str(), 0600), 0);
    tree.file(live, "being written");
    ASSERT_EQ(chmod(tree.path(live).c_str(), 0600), 0);
    const int held = open(tree.path(live).c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    // The lock is the only thing that sets this file apart from the leftover above: same pattern
    // of name, same mode.
    ASSERT_TRUE(FileSys::Platform::lockTemporary(held));  // as a copy in progress holds its own
    // The copy takes an unnamed file where the file system (and the build)
    // gives one; elsewhere it names its file as the named kind does.
    bool named = GetParam() == FileSys::Platform::CopyTemporary::named;
#if defined(O_TMPFILE) && !defined(ORVEL_PORTABLE_POSIX)
    // Tries the directory in the same way as the copy would, since whether unnamed files work
    // depends on the file system under the tree.
    const int unnamed = open(tree.path().c_str(), O_TMPFILE | O_RDWR, 0600);
    if (unnamed < 0) named = true;
    if (unnamed >= 0) close(unnamed);
#else
    named = true;
#endif
    EXPECT_TRUE(copy(tree.path("source.txt"), tree.path("target.txt"), false));
    EXPECT_EQ(contentOf(tree.root() / "target.txt"), "new");
    if (!named) {
        // A copy through an unnamed file looks at no temporary's name at all.
        EXPECT_EQ(entriesOf(tree.root()), (std::vector<std::string>{leftover, live, "source.txt", "target.txt"}));
        // Closing gives up the lock. The rest of the test is about numbered names, which this kind
        // of copy never came to.
        close(held);
        return;
    }
    // The leftover at the first name is gone and the locked file at the second is untouched,
    // content included.
    EXPECT_EQ(entriesOf(tree.root()), (std::vector<std::string>{live, "source.txt", "target.txt"}));
    EXPECT_EQ(contentOf(tree.root() / live), "being written");
    close(held);
    // Now a leftover too; a copy looks at a name only where it needs it: one
    // that finds the first name held by a live copy takes the second.
    tree.file(leftover, "live again");
    // The roles are now swapped: the first name is locked and the second is free to be cleared.
    // The copy has to pass over the first, take the second and leave nothing there.
    ASSERT_EQ(chmod(tree.path(leftover).c_str(), 0600), 0);
    const int first = open(tree.path(leftover).c_str(), O_RDWR);
    ASSERT_TRUE(FileSys::Platform::lockTemporary(first));
    EXPECT_TRUE(copy(tree.path("source.txt"), tree.path("target.txt"), false));
    EXPECT_EQ(entriesOf(tree.root()), (std::vector<std::string>{leftover, "source.txt", "target.txt"}));
    close(first);
}

TEST_P(PosixCopy, NothingOfTheUsersAtATemporarysNameIsTouchedOrBlocksACopy) {
    // Once with no target and once with one to replace, as the two cases put the finished file in
    // place differently.
    for (const bool over : {false, true}) {
        TempTree tree;
        tree.file("source.txt", "new");
        if (over) tree.file("x", "old");
        // A file of the user's own with data, readable by others; a FIFO; a
        // link; directories at the other numbered names.
        const std::string file = FileSys::Platform::temporaryNameFor("x", 0);
        tree.file(file, "the user's data");
        // The FIFO has the mode of a copy's temporary but is no regular file. Opening it
        // carelessly could also block the copy.
        ASSERT_EQ(mkfifo(tree.path(FileSys::Platform::temporaryNameFor("x", 1)).c_str(), 0600), 0);
        // Following this link would lead the copy to write into its own source.
        ASSERT_EQ(symlink("source.txt", tree.path(FileSys::Platform::temporaryNameFor("x", 2)).c_str()), 0);
        tree.dir(FileSys::Platform::temporaryNameFor("x", 3));
        // Several rounds, so that a file left by one copy would be there for the next and show in
        // the count at the end.
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(copy(tree.path("source.txt"), tree.path("x"), false)) << over << " " << round;
        }
        EXPECT_EQ(contentOf(tree.root() / "x"), "new");
        EXPECT_EQ(contentOf(tree.root() / file), "the user's data");
        EXPECT_TRUE(fs::is_fifo(tree.root() / FileSys::Platform::temporaryNameFor("x", 1)));
        EXPECT_TRUE(fs::is_symlink(tree.root() / FileSys::Platform::temporaryNameFor("x", 2)));
        EXPECT_TRUE(fs::is_directory(tree.root() / FileSys::Platform::temporaryNameFor("x", 3)));
        // Six entries: the source, the target and the four that took the numbered names.
        EXPECT_EQ(entriesOf(tree.root()).size(), 6u) << "something of the copy's stayed";
    }
}

namespace {

// Truncates the source once its bytes were copied, before the copy finishes.
std::string shrinking;
void shrinkTheSource(int) {
    // Cuts the source to 3 bytes. With an empty path the hook does nothing, so it is armed by
    // setting the string and disarmed by clearing it.
    if (!shrinking.empty()) (void)truncate(shrinking.c_str(), 3);
}

}  // namespace

TEST_P(PosixCopy, ASourceThatChangesSizeMeanwhileFailsTheCopyAndKeepsTheTarget) {
    TempTree tree;
    tree.file("source.txt", std::string(100000, 's'));
    tree.file("target.txt", "old");
    FileSys::Platform::CopyCalls calls = FileSys::Platform::systemCopyCalls();
    calls.written = shrinkTheSource;
    shrinking = tree.path("source.txt");
    // Cleared so that the value read after the call can only come from the copy itself.
    errno = 0;
    EXPECT_FALSE(copyWith(tree.path("source.txt"), tree.path("target.txt"), false, GetParam(), calls));
    // The copy compares the source's size with what it first saw, and reports a change as a
    // failure worth trying again, not as damage.
    EXPECT_EQ(errno, EAGAIN);
    shrinking.clear();
    EXPECT_EQ(contentOf(tree.root() / "target.txt"), "old");
    EXPECT_EQ(entriesOf(tree.root()), (std::vector<std::string>{"source.txt", "target.txt"}));
}

TEST(PosixCopyNames, TemporaryNamesStayWithinTheLimitAndApartForLongTargets) {
    const std::string longest(255, 'n');
    // Differs from the longest name in its last character alone. Temporary names that were merely
    // cut to fit would be the same for both targets.
    const std::string other = std::string(254, 'n') + "m";
    // Room for a random part of 13 bytes after the first name.
    EXPECT_LE(FileSys::Platform::temporaryNameFor(longest, 0).size() + 13, 255u);
    // The limit and the difference must hold for each numbered name, not just for the first.
    for (int index = 0; index < 4; ++index) {
        EXPECT_LE(FileSys::Platform::temporaryNameFor(longest, index).size(), 255u);
        EXPECT_NE(FileSys::Platform::temporaryNameFor(longest, index),
                  FileSys::Platform::temporaryNameFor(other, index));
    }
    TempTree tree;
    tree.file("source.txt", "long");
    tree.file(longest, "old");
    tree.file(FileSys::Platform::temporaryNameFor(longest, 0), "the user's");  // the numbered names taken
    // With all four numbered names taken by things that are not a copy's own, a named copy has to
    // find a name beyond them and still keep within 255 bytes.
    for (int index = 1; index < 4; ++index) tree.dir(FileSys::Platform::temporaryNameFor(longest, index));
    for (const auto kind :
         {FileSys::Platform::CopyTemporary::named, FileSys::Platform::CopyTemporary::unnamedWherePossible}) {
        EXPECT_TRUE(FileSys::Platform::copyFileThrough(tree.path("source.txt").c_str(), tree.path(longest).c_str(),
                                                       FileSys::Platform::FALSE, kind) != 0);
        EXPECT_EQ(contentOf(tree.root() / longest), "long");
    }
}

namespace {

// Whether the build and the file system holding `directory` give unnamed files.
bool unnamedFilesIn(const std::string& directory) {
#if defined(O_TMPFILE) && !defined(ORVEL_PORTABLE_POSIX)
    // The probe leaves no trace, because a file without a name disappears when it is closed.
    const int fd = open(directory.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd >= 0) close(fd);
    return fd >= 0;
#else
    (void)directory;
    return false;
#endif
}

// A rename that ends the process at once, as a kill at that moment would.
int dieBeforeRenaming(int, const char*, int, const char*) { _exit(3); }

}  // namespace

TEST(PosixCopyKilled, ACopyToANewTargetKilledBeforeAnyRenameLeavesNothingButTheTarget) {
    TempTree tree;
    // The claim holds for unnamed files alone. A named temporary would be left in the directory by
    // such a kill.
    if (!unnamedFilesIn(tree.path())) GTEST_SKIP() << "no unnamed files here";
    tree.file("source.txt", std::string(100000, 's'));
    FileSys::Platform::CopyCalls calls = FileSys::Platform::systemCopyCalls();
    calls.renameat = dieBeforeRenaming;
    for (const bool failIfExists : {false, true}) {
        // The child ends with 3 if the copy ever reaches the rename. An expected 0 therefore shows
        // that a new target is put in place without one, with either setting of the flag.
        const int status = OrvelTest::inChildWithin(10, [&] {
            return copyWith(tree.path("source.txt"), tree.path("new.txt"), failIfExists,
                            FileSys::Platform::CopyTemporary::unnamedWherePossible, calls)
                       ? 0
                       : 1;
        });
        EXPECT_EQ(status, 0) << failIfExists;
        const std::vector<std::string> left = entriesOf(tree.root());
        EXPECT_EQ(left, (std::vector<std::string>{"new.txt", "source.txt"})) << failIfExists;
        // Compared inside EXPECT_TRUE so that a failure does not print two strings of 100000
        // characters.
        EXPECT_TRUE(contentOf(tree.root() / "new.txt") == std::string(100000, 's')) << failIfExists;
        // Removed so that the second round finds the target's name free again.
        fs::remove(tree.root() / "new.txt");
    }
}

namespace {

// Ends the process at once, as a kill at that moment would.
void dieNow(int) { _exit(3); }

}  // namespace

TEST_P(PosixCopy, ACopyKilledWhileWritingOverAnotherUsersFileLeavesWhatTheNextCopyClears) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files to other owners needs root";
    TempTree tree;
    tree.file("source.txt", "new");
    tree.file("target.txt", "old");
    // Another user's file, so that finishing the copy involves giving the temporary away. The kill
    // comes before that step.
    ASSERT_EQ(chown(tree.path("target.txt").c_str(), 4321, 5678), 0);
    FileSys::Platform::CopyCalls calls = FileSys::Platform::systemCopyCalls();
    calls.written = dieNow;  // the bytes written, the final owner and mode not yet given
    const int status = OrvelTest::inChildWithin(10, [&] {
        return copyWith(tree.path("source.txt"), tree.path("target.txt"), false, GetParam(), calls) ? 0 : 1;
    });
    // 3 is the exit code of the hook, so the child did get as far as writing the bytes and died
    // there.
    EXPECT_EQ(status, 3);
    EXPECT_EQ(contentOf(tree.root() / "target.txt"), "old");
    // For a named temporary this copy first meets the leftover, still root's and of mode 0600, and
    // must clear it. The listing below shows that it did.
    ASSERT_TRUE(copy(tree.path("source.txt"), tree.path("target.txt"), false));
    EXPECT_EQ(entriesOf(tree.root()), (std::vector<std::string>{"source.txt", "target.txt"}));
    EXPECT_EQ(statusOf(tree.path("target.txt")).st_uid, 4321u);
}

TEST(PosixCopyNames, AForkedChildDrawsRandomPartsOfItsOwn) {
    (void)FileSys::Platform::randomHexDigits(12);  // whatever it draws from is set going before the fork
    // Each round forks anew, from a parent that has drawn more in the meantime.
    for (int round = 0; round < 4; ++round) {
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        const pid_t child = fork();
        if (child == 0) {
            const std::string drawn = FileSys::Platform::randomHexDigits(12);
            // _exit leaves without running the handlers and destructors that the child inherited
            // from the test program. A short write shows as a failure.
            _exit(write(channel[1], drawn.data(), drawn.size()) == static_cast<ssize_t>(drawn.size()) ? 0 : 1);
        }
        // The parent gives up its writing end, so the read below ends instead of waiting for ever
        // if the child dies without writing.
        close(channel[1]);
        const std::string parents = FileSys::Platform::randomHexDigits(12);
        // Twelve characters without a NUL, which is why the string below is built with an explicit
        // length.
        char childs[12] = {};
        const ssize_t got = read(channel[0], childs, sizeof childs);
        close(channel[0]);
        waitpid(child, nullptr, 0);
        ASSERT_EQ(got, 12);
        // If the child went on from a copied state of the generator, both would draw the same
        // digits. Twelve hex digits are 48 bits, so an accidental match is practically excluded.
        EXPECT_NE(parents, std::string(childs, sizeof childs)) << "round " << round;
    }
}

TEST_P(PosixCopy, ATemporaryOfAnotherThreadOfThisProcessIsNotTakenForALeftover) {
    TempTree tree;
    tree.file("source.txt", "new");
    tree.file("target.txt", "old");
    const std::string live = FileSys::Platform::temporaryNameFor("target.txt", 0);
    const int held = open(tree.path(live).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(held, 0);
    // The lock must count between two descriptors of one process. A lock that belongs to the
    // process as a whole would not stop the other thread, and it would remove a file still in use.
    ASSERT_TRUE(FileSys::Platform::lockTemporary(held));  // as a copy on another thread holds its own
    std::thread other([&] { EXPECT_TRUE(copy(tree.path("source.txt"), tree.path("target.txt"), false)); });
    // Joined at once: what matters is that the copy runs on a different thread, not that the two
    // overlap in time.
    other.join();
    EXPECT_EQ(contentOf(tree.root() / "target.txt"), "new");
    EXPECT_TRUE(fs::exists(tree.root() / live));
    close(held);
}

TEST_P(PosixCopy, SixCopiesRacingOverOneTargetAllSucceed) {
    TempTree tree;
    // Each source has a letter and a length of its own, from 20000 bytes of "a" to 20005 of "f",
    // so a mixture of two can be told from a whole copy.
    for (int s = 0; s < 6; ++s) tree.file("source" + std::to_string(s), std::string(20000 + s, 'a' + s));
    tree.file("target", "old");
    std::atomic<int> failed{0};
    std::vector<std::thread> copies;
    for (int s = 0; s < 6; ++s) {
        // The number is captured by value, because the loop changes it while the threads are
        // already running.
        copies.emplace_back([&, s] {
            for (int round = 0; round < 20; ++round) {
                if (!copy(tree.path("source" + std::to_string(s)), tree.path("target"), false)) ++failed;
            }
        });
    }
    for (std::thread& one : copies) one.join();
    EXPECT_EQ(failed.load(), 0);
    // Whole, one source's bytes, and nothing of the copies beside it.
    const std::string last = contentOf(tree.root() / "target");
    ASSERT_GE(last.size(), 20000u);
    // Every byte must equal the first one, which rules out a target put together from two sources.
    EXPECT_EQ(last, std::string(last.size(), last[0]));
    // Seven entries are the six sources and the target.
    EXPECT_EQ(entriesOf(tree.root()).size(), 7u);
}

TEST_P(PosixCopy, ACopyKilledWhileReplacingLeavesNothingAfterTheNextCopy) {
    TempTree tree;
    {
        std::ofstream big(tree.root() / "big", std::ios::binary);
        const std::string chunk(1 << 20, 'b');
        for (int i = 0; i < 16; ++i) big << chunk;
    }
    tree.file("target", "old");
    for (int round = 0; round < 8; ++round) {
        const pid_t child = fork();
        if (child == 0) {
            // Unlike the test with new names, the child replaces the same target again and again,
            // so the kill can also fall into a replacement.
            for (;;) (void)copy(tree.path("big"), tree.path("target"), false);
        }
        // The wait runs from 2 to 37 milliseconds over the eight rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + 5 * round));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        ASSERT_TRUE(copy(tree.path("big"), tree.path("target"), false));
        // Only a copy killed in the moment between taking its final mode and
        // the rename leaves its temporary: complete, with that mode (which no
        // later copy takes for a copy's own), under its numbered name or, for
        // an unnamed file, under the name of its own it took for that moment.
        // A leftover of mode 0600 the next copy removed.
        const bool unnamed = GetParam() == FileSys::Platform::CopyTemporary::unnamedWherePossible;
        // The start that a permitted leftover's name must have. An unnamed file takes its own name
        // for the replacement, the first numbered name with a dash and more after it.
        const std::string own = FileSys::Platform::temporaryNameFor("target", 0) + (unnamed ? "-" : "");
        for (const std::string& name : entriesOf(tree.root())) {
            if (name == "big" || name == "target") continue;
            const struct stat left = statusOf(tree.path(name));
            // All three must hold: a name of the copy's, a mode that is no longer 0600, and the
            // full 16 MiB. An incomplete file or one still private should have been cleared by the
            // copy just made.
            EXPECT_TRUE(name.compare(0, own.size(), own) == 0 && (left.st_mode & 07777) != 0600 &&
                        left.st_size == 16 << 20)
                << name << " in round " << round;
            fs::remove(tree.root() / name);
        }
    }
}

TEST_P(PosixCopy, TheGroupIsKeptWhereOnlyTheGroupMayBeSet) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files to other owners needs root";
    TempTree tree;
    tree.file("source.txt", "new");
    tree.file("target.txt", "old");
    constexpr gid_t group = 100;  // a group the ordinary user is made a member of below
    ASSERT_EQ(chown(tree.path("target.txt").c_str(), 0, group), 0);
    ASSERT_EQ(chmod(tree.path("target.txt").c_str(), 0666), 0);
    // The ordinary user must be able to make the temporary in this directory and rename it over a
    // file that belongs to root.
    ASSERT_EQ(chmod(tree.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(tree.path("source.txt").c_str(), 0644), 0);
    // The copy, as an ordinary user in that group: it may not give the file to
    // root, but may give it to the group.
    const int status = OrvelTest::inChildWithin(20, [&] {
        constexpr int nobody = 65534;
        const gid_t groups[] = {group};
        // The groups are set first and the user last, because giving up root takes away the right
        // to change them. The 125 tells a failed setup from a failed copy.
        if (setgroups(1, groups) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) return 125;
        return copy(tree.path("source.txt"), tree.path("target.txt"), false) ? 0 : 1;
    });
    ASSERT_EQ(status, 0);
    // The owner cannot be kept here, but the failure to set it must not cost the group as well.
    EXPECT_EQ(statusOf(tree.path("target.txt")).st_gid, group);
    EXPECT_EQ(contentOf(tree.root() / "target.txt"), "new");
}

namespace {

// A second copy of the same target, made while the first holds its temporary.
std::string secondSource;
// State shared with the hook below, which is a plain function pointer and cannot capture anything.
// The test sets it before the copy starts.
std::string sharedTarget;
bool secondCopied = false;
FileSys::Platform::CopyTemporary secondKind = FileSys::Platform::CopyTemporary::named;
// Runs a whole second copy from inside the first, at the point where the first has written its
// bytes but not yet put them in place. That gives the overlap without threads or timing.
void copyAgainMeanwhile(int) {
    if (secondSource.empty()) return;
    const std::string source = secondSource;
    // The name is taken over before it is cleared. With the string empty, any later call of the
    // hook returns at once.
    secondSource.clear();  // once
    secondCopied = FileSys::Platform::copyFileThrough(source.c_str(), sharedTarget.c_str(), FileSys::Platform::FALSE,
                                                      secondKind) != 0;
}

}  // namespace

TEST_P(PosixCopy, TwoCopiesOfOneTargetAtOnceBothSucceedAndTheLastWins) {
    TempTree tree;
    tree.file("first.txt", "first");
    tree.file("second.txt", "second");
    tree.file("target.txt", "old");
    FileSys::Platform::CopyCalls calls = FileSys::Platform::systemCopyCalls();
    calls.written = copyAgainMeanwhile;
    secondSource = tree.path("second.txt");
    sharedTarget = tree.path("target.txt");
    secondKind = GetParam();
    secondCopied = false;
    // The inner copy replaces the target while this one waits in its hook. This one then finishes
    // and replaces the target again, which is why its bytes remain.
    EXPECT_TRUE(copyWith(tree.path("first.txt"), tree.path("target.txt"), false, GetParam(), calls));
    EXPECT_TRUE(secondCopied);
    EXPECT_EQ(contentOf(tree.root() / "target.txt"), "first");  // it finished last
    EXPECT_EQ(entriesOf(tree.root()), (std::vector<std::string>{"first.txt", "second.txt", "target.txt"}));
}

namespace {

// The directory swap the next copy meets, at the moment its hook is called.
OrvelTest::SwappedDirectory* swapping = nullptr;
// Does nothing without a directory to swap or after it was swapped, so it can stand in either hook
// and be called more than once.
void swapNow() {
    if (swapping != nullptr && !swapping->swapped()) swapping->swap();
}
// The same step with the signature of the other hook, whose descriptor it does not need.
void swapNowAt(int) { swapNow(); }

}  // namespace

namespace {

// A file made at the copy's target just after its look found none there.
std::string madeMeanwhile;
// Writes the rival file once and clears the path. The empty path then tells the test that the hook
// did run.
void makeTargetNow() {
    if (!madeMeanwhile.empty()) std::ofstream(madeMeanwhile) << "another's";
    madeMeanwhile.clear();
}

}  // namespace

TEST_P(PosixCopy, AFileMadeAtTheTargetAfterTheLookIsReplacedOnlyWhereThatWasAsked) {
    for (const bool failIfExists : {false, true}) {
        TempTree tree;
        tree.file("source.txt", "the copy");
        FileSys::Platform::CopyCalls calls = FileSys::Platform::systemCopyCalls();
        // This hook is called between the copy's look at the target and its placing of the file,
        // the gap in which another program could make one.
        calls.looked = makeTargetNow;
        madeMeanwhile = tree.path("target.txt");
        const bool copied = copyWith(tree.path("source.txt"), tree.path("target.txt"), failIfExists, GetParam(), calls);
        EXPECT_TRUE(madeMeanwhile.empty()) << failIfExists;
        // With the flag set, the earlier look is not enough: the final step must itself refuse a
        // name that has since been taken.
        EXPECT_EQ(copied, !failIfExists) << failIfExists << ": " << std::strerror(errno);
        EXPECT_EQ(contentOf(tree.path("target.txt")), failIfExists ? "another's" : "the copy") << failIfExists;
        // Two entries, the source and the target, so the temporary is gone in the refused case
        // too.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.root()), {}), 2) << failIfExists;
    }
}

TEST_P(PosixCopy, ADirectorySwappedForALinkMeanwhileChangesNothingElsewhere) {
    // A moment is a pair of hooks, one that swaps the directory and one left as the system's table
    // has it.
    struct Moment {
        const char* what;
        void (*looked)();
        void (*written)(int);
    };
    const FileSys::Platform::CopyCalls system = FileSys::Platform::systemCopyCalls();
    for (const Moment& moment : {Moment{"after the look at the target", swapNow, system.written},
                                 Moment{"once the bytes are written", system.looked, swapNowAt}}) {
        OrvelTest::SwappedDirectory swap;
        // The source lies in a tree of its own, so the swap concerns the target's directory alone.
        TempTree sources;
        sources.file("source.txt", "the copy");
        FileSys::Platform::CopyCalls calls = system;
        calls.looked = moment.looked;
        calls.written = moment.written;
        // The global pointer refers to a local of this round, so it is set just for the copy and
        // cleared right after it.
        swapping = &swap;
        const bool copied = copyWith(sources.path("source.txt"), swap.target(), false, GetParam(), calls);
        swapping = nullptr;
        // If the hook was never reached, the checks that follow would say nothing about a swap.
        ASSERT_TRUE(swap.swapped()) << moment.what;
        swap.expectOtherUntouched(moment.what);
        // The copy may succeed or fail after the swap. Its answer is handed on so that the result
        // can be judged against it.
        swap.expectActedWhereItOpened(copied, "the copy", moment.what);
    }
}

namespace {

// Stands in for the look at the target with a reason other than "no such file", which a copy must
// not take to mean that the name is free.
int lookFails(int, const char*, struct stat*, int) {
    errno = EIO;
    return -1;
}

}  // namespace

TEST_P(PosixCopy, ALookAtTheTargetThatFailsFailsTheCopyWithItsReasonAndTouchesNothing) {
    FileSys::Platform::CopyCalls calls = FileSys::Platform::systemCopyCalls();
    calls.fstatat = lookFails;
    // Four kinds of target: an ordinary file, one that is read-only, a link and a name not yet
    // there.
    for (const char* target : {"plain.txt", "readonly.txt", "link.txt", "fresh.txt"}) {
        for (const bool failIfExists : {false, true}) {
            TempTree tree;
            tree.file("source.txt", "new");
            tree.file("plain.txt", "old");
            tree.file("readonly.txt", "old");
            ASSERT_EQ(chmod(tree.path("readonly.txt").c_str(), 0444), 0);
            ASSERT_TRUE(tree.link("link.txt", "plain.txt", false));
            const std::string what = std::string(target) + (failIfExists ? ", fail if it exists" : "");
            errno = 0;
            EXPECT_FALSE(copyWith(tree.path("source.txt"), tree.path(target), failIfExists, GetParam(), calls)) << what;
            // The reason must come through unchanged: any cleaning up after the failure may not
            // overwrite errno.
            EXPECT_EQ(errno, EIO) << what;
            EXPECT_EQ(contentOf(tree.root() / "plain.txt"), "old") << what;
            EXPECT_EQ(contentOf(tree.root() / "readonly.txt"), "old") << what;
            EXPECT_TRUE(fs::is_symlink(tree.root() / "link.txt")) << what;
            EXPECT_EQ(statusOf(tree.path("readonly.txt")).st_mode & 07777, 0444u) << what;
            EXPECT_EQ(entriesOf(tree.root()),
                      (std::vector<std::string>{"link.txt", "plain.txt", "readonly.txt", "source.txt"}))
                << what;
        }
    }
}

TEST(PosixCopyReasons, ASourceThatIsNoRegularFileFailsWithTheSystemsReason) {
    TempTree tree;
    ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0600), 0);
    tree.dir("dir");
    struct Case {
        std::string source;
        int reason;  // as copy_file_range says of such a file
    };
    for (const Case& c : {Case{tree.path("dir"), EISDIR}, Case{tree.path("fifo"), EINVAL}, Case{"/dev/null", EINVAL}}) {
        std::error_code reason;
        // The overload that reports the reason through its last argument, which is what the next
        // check compares.
        EXPECT_FALSE(File::copy(c.source, tree.path("out"), false, reason)) << c.source;
        EXPECT_EQ(reason, std::error_code(c.reason, std::system_category())) << c.source << ": " << reason.message();
    }
    EXPECT_EQ(entriesOf(tree.root()), (std::vector<std::string>{"dir", "fifo"}));
}

TEST(PosixNoReplace, AcrossFileSystemsFailsAsTheSystemDoesWhetherOrNotTheNameIsTaken) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
    TempTree tree;
    tree.file("file", "here");
    tree.dir("dir");
    // The name carries the process number because /dev/shm is shared by everything running on the
    // machine.
    const std::string taken = "/dev/shm/orvel-taken-" + std::to_string(getpid());
    std::ofstream(taken) << "there";
    // Files and directories, each to a taken and to a free name: four moves that must fail alike.
    for (const char* from : {"file", "dir"}) {
        for (const std::string& to : {taken, taken + "-free"}) {
            errno = 0;
            // The rename to be used is passed in as a function. Here it is the system's own.
            EXPECT_FALSE(FileSys::Platform::renameWithoutReplacing(AT_FDCWD, tree.path(from).c_str(), AT_FDCWD,
                                                                   to.c_str(), ::renameat))
                << from << " to " << to;
            // That the file systems differ must win over the name being taken: the answer is EXDEV
            // and not EEXIST in both cases.
            EXPECT_EQ(errno, EXDEV) << from << " to " << to << ": " << std::strerror(errno);
        }
    }
    EXPECT_EQ(contentOf(taken), "there");
    fs::remove(taken);
    EXPECT_FALSE(fs::exists(taken + "-free"));
    EXPECT_EQ(entriesOf(tree.root()), (std::vector<std::string>{"dir", "file"}));
}

TEST(PosixNoReplace, MovesAnotherUsersFileInOnesOwnDirectory) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempTree tree;
    tree.file("mine/theirs.txt", "root's");
    // Others may look into the tree and pass through its root, without which the other user could
    // not reach "mine" at all.
    fs::permissions(tree.root(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // The directory becomes the user's while the file in it stays root's. Renaming needs rights to
    // the directory, not to the file.
    ASSERT_EQ(chown(tree.path("mine").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(tree.path("mine/theirs.txt").c_str(), 0644),
              0);  // a link to it is refused her (protected_hardlinks)
    const std::string from = tree.path("mine/theirs.txt");
    const std::string to = tree.path("mine/moved.txt");
    const int status = OrvelTest::asNobodyWithin(10, [&] {
        errno = 0;
        if (FileSys::Platform::renameWithoutReplacing(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), ::renameat)) {
            return 0;
        }
        // The exit status carries errno to the parent. A failure without a reason becomes 255, so
        // that it cannot be read as the 0 of success.
        return errno == 0 ? 255 : errno;
    });
    EXPECT_EQ(status, 0) << std::strerror(status);
    EXPECT_EQ(entriesOf(tree.root() / "mine"), (std::vector<std::string>{"moved.txt"}));
    EXPECT_EQ(contentOf(to), "root's");
}

TEST(PosixNoReplace, ANameThatCannotBeGivenUpLeavesBothNamesAsTheyWere) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempTree tree;
    tree.file("kept/file", "stays");
    tree.dir("open");
    fs::permissions(tree.root(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // Both directories and the file go to the user, so the only thing in the way is the mode set
    // next.
    for (const char* theirs : {"kept", "kept/file", "open"}) {
        ASSERT_EQ(chown(tree.path(theirs).c_str(), 65534, 65534), 0) << theirs;
    }
    // Set after the change of owner and by root. Without the write bit, the directory does not let
    // its owner take the old name away.
    ASSERT_EQ(chmod(tree.path("kept").c_str(), 0555), 0);  // her own, and she may not remove from it
    const std::string from = tree.path("kept/file");
    const std::string to = tree.path("open/file");
    const int status = OrvelTest::asNobodyWithin(10, [&] {
        errno = 0;
        if (FileSys::Platform::renameWithoutReplacing(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), ::renameat)) {
            // Success is the surprise in this test, so it returns 255 and not 0.
            return 255;
        }
        return errno;
    });
    EXPECT_EQ(status, EACCES) << std::strerror(status);
    EXPECT_EQ(contentOf(from), "stays");
    // A move done as a new link followed by removing the old name would leave two links if the
    // second half failed. One link shows that no such half remains.
    EXPECT_EQ(statusOf(from).st_nlink, 1u);
    EXPECT_TRUE(entriesOf(tree.root() / "open").empty());
}

TEST(PosixNoReplace, MovesOnlyToAFreeNameAndFailsAsTheSystemDoes) {
    struct Case {
        const char* from;
        const char* to;
        int reason;  // 0: moved
    };
    // An empty directory counts as taken, although an ordinary rename of a directory would replace
    // it. A trailing slash says that the name is a directory: a file moved to "free/" gives
    // ENOTDIR, while one moved to the taken "other/" gives EEXIST.
    const Case cases[] = {
        {"file", "free", 0},
        {"file", "other", EEXIST},
        {"file", "empty", EEXIST},
        {"file", "dangling", EEXIST},
        {"dir", "free", 0},
        {"dir", "empty", EEXIST},
        {"dir", "other", EEXIST},
        {"missing", "free", ENOENT},
        {"file", "other/x", ENOTDIR},
        {"dir", "other/x", ENOTDIR},
        {"dir", "dir/inside", EINVAL},
        {"file", "nowhere/x", ENOENT},
        {"file", "free/", ENOTDIR},
        {"file", "other/", EEXIST},
        {"file", "empty/", EEXIST},
        {"dir", "other/", EEXIST},
        {"dir", "empty/", EEXIST},
        {"file/", "free", ENOTDIR},
        {"file", "nowhere/free/", ENOENT},
    };
    for (const Case& c : cases) {
        // A new tree for each row, because a successful move would change the starting point of
        // the next.
        TempTree tree;
        tree.file("file", "moved");
        tree.file("dir/kept", "in the directory");
        tree.file("other", "other");
        tree.dir("empty");
        ASSERT_TRUE(tree.link("dangling", "nowhere", false));
        const std::vector<std::string> before = entriesOf(tree.root());
        const std::string what = std::string(c.from) + " to " + c.to;
        errno = 0;
        const bool moved = FileSys::Platform::renameWithoutReplacing(AT_FDCWD, tree.path(c.from).c_str(), AT_FDCWD,
                                                                     tree.path(c.to).c_str(), ::renameat);
        EXPECT_EQ(moved, c.reason == 0) << what;
        // After a failure the reason must be right and the tree unchanged, down to the single link
        // of the file.
        if (c.reason != 0) {
            EXPECT_EQ(errno, c.reason) << what << ": " << std::strerror(errno);
            EXPECT_EQ(entriesOf(tree.root()), before) << what;
            EXPECT_EQ(entriesOf(tree.root() / "dir"), (std::vector<std::string>{"kept"})) << what;
            EXPECT_EQ(contentOf(tree.root() / "other"), "other") << what;
            EXPECT_EQ(statusOf(tree.path("file")).st_nlink, 1u) << what;
        } else {
            EXPECT_FALSE(fs::exists(tree.root() / c.from)) << what;
            EXPECT_TRUE(fs::exists(tree.root() / c.to)) << what;
        }
    }
}

namespace {

// A file system that gives no locks.
bool noLocks(int) {
    // The reason is set as a real failure would set it, because the test asks for it at the end.
    errno = ENOLCK;
    return false;
}

}  // namespace

TEST(PosixCopyNames, ATemporaryThatCannotBeLockedGoesAtOnceAndTheCopyTellsWhy) {
    FileSys::Platform::CopyCalls calls = FileSys::Platform::systemCopyCalls();
    calls.lock = noLocks;
    for (const bool failIfExists : {false, true}) {
        TempTree tree;
        tree.file("source.txt", "new");
        tree.file("target.txt", "old");
        errno = 0;
        // One round makes a new file and the other replaces one. The named kind is asked for
        // outright, since the lock is on a temporary that has a name.
        EXPECT_FALSE(copyWith(tree.path("source.txt"), tree.path(failIfExists ? "fresh.txt" : "target.txt"),
                              failIfExists, FileSys::Platform::CopyTemporary::named, calls));
        EXPECT_EQ(errno, ENOLCK) << std::strerror(errno);
        // The copy had already made its temporary when the lock failed. Left there unlocked, it
        // would look like the leftover of a killed copy.
        EXPECT_EQ(entriesOf(tree.root()), (std::vector<std::string>{"source.txt", "target.txt"})) << failIfExists;
        EXPECT_EQ(contentOf(tree.root() / "target.txt"), "old");
    }
}
