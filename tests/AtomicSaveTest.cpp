// SPDX-License-Identifier: MIT
// Saving a file whole or not at all: the old file stays until the new one is
// complete and on the disk, whatever fails or kills the writer meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <orvel/filesys/Block.h>
#include <orvel/filesys/File.h>
#include "support/TempTree.h"

#ifndef _WIN32
#include "filesys/platform/PosixCopy.h"
#include "support/SwappedDirectory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

using FileSys::Block;
using FileSys::File;
using OrvelTest::contentOf;
using OrvelTest::TempTree;
namespace fs = std::filesystem;

namespace {

// The block holds `size` bytes that are all `c`, so a file's contents show which write each byte
// came from: `filled(3, 'z')` arrives as "zzz".
Block filled(std::size_t size, char c) {
    const std::string bytes(size, c);
    return Block(bytes.data(), bytes.data() + bytes.size());
}

// Counts the direct entries of `directory`, hidden ones included and "." and ".." left out. The
// tests use it to show that no temporary file stayed beside the target. A directory that cannot be
// opened throws instead of counting as zero.
std::size_t entriesIn(const fs::path& directory) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

// Saves `content` to `path` as one binary block; the result of `close`.
bool save(const std::string& path, const std::string& content, std::error_code& reason) {
    // A refused open is reported at once with its reason. A write that fails is not looked at
    // here: it comes out as the result of `close`, which is why the tests for a full disk and for
    // the file-size limit can rely on this one return value.
    File file(path);
    if (!file.openToReplace(File::binary, reason)) return false;
    file.writeBlock(Block(content.data(), content.data() + content.size()));
    return file.close(reason);
}

}  // namespace

TEST(AtomicSave, ReplacesTheFileOnCloseAndNotBefore) {
    TempTree tree;
    tree.file("dir/config.txt", "old");
    const std::string path = tree.path("dir/config.txt");
    File file(path);
    std::error_code reason;
    ASSERT_TRUE(file.openToReplace(File::text, reason)) << reason.message();
    file.writeLine("new");
    file.writeLine("lines");
    // The path must still lead to the old file although two lines were written: the new contents
    // gather elsewhere until `close`.
    EXPECT_EQ(contentOf(path), "old");  // written, flushed, and still not in place
    EXPECT_TRUE(file.close(reason)) << reason.message();
    // The line end that text mode writes differs between systems, so the expected text is built
    // from the helper and not from a fixed "\n".
    const std::string end = OrvelTest::textLineEnd();
    EXPECT_EQ(contentOf(path), "new" + end + "lines" + end);
    // Only `config.txt` may be left in the directory; a temporary file still there would make the
    // count 2.
    EXPECT_EQ(entriesIn(tree.root() / "dir"), 1u);
    EXPECT_TRUE(file.close(reason));  // a second close changes nothing
    EXPECT_EQ(contentOf(path), "new" + end + "lines" + end);
}

TEST(AtomicSave, AFileLeftOrOpenedAgainBeforeCloseLeavesTheOldOne) {
    TempTree tree;
    tree.file("dir/kept.txt", "old");
    const std::string path = tree.path("dir/kept.txt");
    std::error_code reason;
    {
        File file(path);
        ASSERT_TRUE(file.openToReplace(File::binary, reason));
        // The block ends here without a `close`, so the destructor of `file` has to give the save
        // up. Neither the 10000 bytes nor a temporary may be seen afterwards.
        file.writeBlock(filled(10000, 'x'));
    }
    EXPECT_EQ(contentOf(path), "old");
    EXPECT_EQ(entriesIn(tree.root() / "dir"), 1u);
    File again(path);
    ASSERT_TRUE(again.openToReplace(File::binary, reason));
    again.writeBlock(filled(100, 'y'));
    // Opening the same object for input abandons the replacement in progress, so the 100 "y" bytes
    // do not reach the path. The next `openToReplace` must then start from nothing and not carry
    // on with them.
    ASSERT_TRUE(again.open(File::input, File::binary));
    ASSERT_TRUE(again.openToReplace(File::binary, reason));
    again.writeBlock(filled(3, 'z'));
    EXPECT_TRUE(again.close(reason)) << reason.message();
    // Only the three bytes written since the last `openToReplace` are there; a "y" here would mean
    // that an abandoned save leaked into the next one.
    EXPECT_EQ(contentOf(path), "zzz");
    EXPECT_EQ(entriesIn(tree.root() / "dir"), 1u);
}

TEST(AtomicSave, RefusesWhatItCannotReplace) {
    TempTree tree;
    tree.dir("dir/sub");
    std::error_code reason;
    // An existing directory cannot be the target of a save, and the refusal comes at opening,
    // before the caller has written anything.
    EXPECT_FALSE(File(tree.path("dir/sub")).openToReplace(File::binary, reason));
    EXPECT_TRUE(reason);
    // The parent directory does not exist, and a save does not create it: the root must still hold
    // only `dir`, and the reason must be set.
    EXPECT_FALSE(File(tree.path("missing/file.txt")).openToReplace(File::binary, reason));
    EXPECT_TRUE(reason);
    EXPECT_TRUE(fs::is_directory(tree.root() / "dir" / "sub"));
    EXPECT_EQ(entriesIn(tree.root() / "dir"), 1u);
}

// A file its owner made read-only is not replaced by a save, not even by one
// whose rights would let it (root on POSIX, Wine).
TEST(AtomicSave, RefusesAReadOnlyTargetAndLeavesIt) {
    TempTree tree;
    tree.file("readonly.txt", "old");
    // `fs::permissions` replaces all the bits by default, so this leaves no write permission at
    // all. On Windows that becomes the read-only attribute.
    fs::permissions(tree.root() / "readonly.txt", fs::perms::owner_read | fs::perms::group_read);
    File saved(tree.path("readonly.txt"));
    std::error_code reason;
    // The refusal may come at opening or at `close`, and both are accepted. What counts is that
    // one of them fails, sets `reason` and leaves the old file.
    if (saved.openToReplace(File::text, reason)) {
        saved.writeLine("new");
        EXPECT_FALSE(saved.close(reason)) << "a read-only file was replaced";
    }
    EXPECT_TRUE(reason);
#ifndef _WIN32
    EXPECT_EQ(reason, std::error_code(EACCES, std::system_category())) << reason.message();
#endif
    EXPECT_EQ(contentOf(tree.path("readonly.txt")), "old");
    EXPECT_EQ(entriesIn(tree.root()), 1u);
    // Write permission is added back at the end so that the file can be deleted again: Windows
    // refuses to delete a file that has the read-only attribute.
    fs::permissions(tree.root() / "readonly.txt", fs::perms::owner_write, fs::perm_options::add);
}

TEST(AtomicSave, BlocksOfAnySizeArriveInTheirOrder) {
    TempTree tree;
    // The ending "end" differs from the filler, so a large block cut short or with its tail
    // misplaced is noticed. The four writes make 10 + 204803 + 71680 + 1 = 276494 bytes, small and
    // large in turn, so that a small block still held back cannot be overtaken by the large one
    // after it.
    const std::string large = std::string(200 * 1024, 'L') + "end";
    File file(tree.path("data.bin"));
    std::error_code reason;
    ASSERT_TRUE(file.openToReplace(File::binary, reason)) << reason.message();
    file.writeBlock(filled(10, 's'));
    file.writeBlock(Block(large.data(), large.data() + large.size()));
    file.writeBlock(filled(70 * 1024, 'm'));
    file.writeBlock(filled(1, 'e'));
    ASSERT_TRUE(file.close(reason)) << reason.message();
    // The comparison stands inside `EXPECT_TRUE` so that a failure does not print two texts of
    // over 270 KB each, as `EXPECT_EQ` would.
    EXPECT_TRUE(contentOf(tree.path("data.bin")) ==
                std::string(10, 's') + large + std::string(70 * 1024, 'm') + std::string(1, 'e'));
}

TEST(AtomicSave, LongTextEndsItsLinesAsTheSystemsTextModeDoes) {
    TempTree tree;
    std::string lines;
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        // Each line has 99 letters and a line end, so the text is 100000 bytes long with "\n".
        // Where the system writes "\r\n" the file grows by one byte a line, to 101000, and a line
        // end may fall at any edge of an inner buffer.
        lines += std::string(99, 't') + "\n";
        expected += std::string(99, 't') + OrvelTest::textLineEnd();
    }
    File file(tree.path("data.txt"));
    std::error_code reason;
    ASSERT_TRUE(file.openToReplace(File::text, reason)) << reason.message();
    // `lines` already ends in "\n". With `false` no further line end is added, otherwise the file
    // would be one line end longer than `expected`.
    file.writeLine(lines, false);
    ASSERT_TRUE(file.close(reason)) << reason.message();
    EXPECT_TRUE(contentOf(tree.path("data.txt")) == expected);
}

TEST(AtomicSave, ABlockOfAnySizeWrittenAfterCloseChangesNothing) {
    TempTree tree;
    File file(tree.path("data.bin"));
    std::error_code reason;
    ASSERT_TRUE(file.openToReplace(File::binary, reason)) << reason.message();
    file.writeBlock(filled(5, 's'));
    ASSERT_TRUE(file.close(reason)) << reason.message();
    // After `close` there is no replacement to write to. The block is far larger than the five
    // bytes saved, so it would show if it reached the file or started a new temporary, and the
    // call must not throw either.
    EXPECT_NO_THROW(file.writeBlock(filled(200 * 1024, 'x')));
    EXPECT_EQ(contentOf(tree.path("data.bin")), "sssss");
    EXPECT_EQ(entriesIn(tree.root()), 1u);
}

TEST(AtomicSave, ReadersSeeTheOldFileOrTheWholeNewOne) {
    TempTree tree;
    // Both contents have the same length and differ in each byte, so a mix of the two is caught by
    // comparing the bytes, where a look at the size alone would miss it.
    const std::string path = tree.path("watched.bin");
    const std::string first(256 * 1024, 'A');
    const std::string second(256 * 1024, 'B');
    std::error_code reason;
    ASSERT_TRUE(save(path, first, reason));
    // The reader thread and the test thread share these three values, so they are atomic. Failures
    // are counted in `torn` and checked after the join.
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done) {
            const std::string seen = contentOf(path);
            // On Windows a file cannot be opened at the moment it is replaced
            // (nothing is read then); anything read must be whole.
            const bool unopened = OrvelTest::onWindows && seen.empty();
            // An empty reading is excused only on Windows. Elsewhere the path must lead to a whole
            // file at each moment, so an empty or missing file counts as torn.
            if (seen != first && seen != second && !unopened) ++torn;
            ++reads;
        }
    });
    // On Windows a reader that holds the file open without letting it be
    // deleted (as the C and C++ runtimes open files) makes a save wait for
    // it a little, then fail, leaving the old file.
    const int saves = OrvelTest::onWindows ? 10 : 60;
    int saved = 0;
    std::error_code failure;
    for (int i = 0; i < saves; ++i) {
        // The file starts as `first`, so round 0 writes `second`, round 1 `first` and so on. A
        // successful save in each round changes what the reader can see.
        if (save(path, i % 2 == 0 ? second : first, reason)) {
            ++saved;
        } else {
            failure = reason;
        }
    }
    while (reads.load() < 10) std::this_thread::yield();
    // The wait above guarantees at least ten readings, so that `torn` being 0 means something even
    // if all the saves were done before the reader got going.
    done = true;
    // The join has to come before the checks: an `std::thread` destroyed while still joinable ends
    // the program, and only now are the counters final.
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    if (OrvelTest::onWindows) {
        EXPECT_TRUE(!failure || failure.value() == 5) << failure.message();  // ERROR_ACCESS_DENIED
    } else {
        // On POSIX a rename succeeds while others hold the old file open, so a reader is no excuse
        // and all 60 saves must go through.
        EXPECT_EQ(saved, saves) << failure.message();
    }
    EXPECT_EQ(entriesIn(tree.root()), 1u);
}

#ifndef _WIN32
TEST(AtomicSave, KeepsTheModeOfTheFileItReplaces) {
    TempTree tree;
    tree.file("script.sh", "old");
    // 0750 is neither what a usual umask gives a new file nor the mode of a private temporary, so
    // finding it afterwards shows that it was taken from the old file.
    ASSERT_EQ(chmod(tree.path("script.sh").c_str(), 0750), 0);
    std::error_code reason;
    ASSERT_TRUE(save(tree.path("script.sh"), "new", reason)) << reason.message();
    struct stat status {};
    ASSERT_EQ(stat(tree.path("script.sh").c_str(), &status), 0);
    // The mask 07777 drops the file type bits of `st_mode` and keeps the permissions with the
    // setuid, setgid and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0750u);

    // A target that did not exist has no mode to keep, so the ordinary rule for new files applies:
    // 0666 without the bits of 027 is 0640. The umask belongs to the whole process, so the old one
    // is put back after the save.
    const mode_t mask = umask(027);
    ASSERT_TRUE(save(tree.path("fresh.txt"), "new", reason)) << reason.message();
    umask(mask);
    ASSERT_EQ(stat(tree.path("fresh.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST(AtomicSave, AFailedWriteLeavesTheOldFileWholeAndNothingBeside) {
    TempTree tree;
    tree.file("dir/data.bin", "the old contents");
    const std::string path = tree.path("dir/data.bin");
    // The file-size limit makes every write past 64 KiB fail, as a full disk would.
    const int exit = OrvelTest::inChildWithin(30, [&] {
        // By default SIGXFSZ kills a process that writes past its limit. Ignored, it lets the
        // write fail with EFBIG, which the save can then report.
        signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 65536 bytes. Without privileges a lowered hard limit cannot
        // be raised again, which is one reason why all this runs in a child process.
        rlimit limit{64 * 1024, 64 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        std::error_code reason;
        // 1 MiB is sixteen times the limit, so the save has to fail. The exit codes tell the cases
        // apart: 2 is a limit that could not be set, 3 a save that succeeded, 4 a failure for
        // another reason, 0 the expected one.
        if (save(path, std::string(1 << 20, 'n'), reason)) return 3;
        return reason == std::errc::file_too_large ? 0 : 4;
    });
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(contentOf(path), "the old contents");
    EXPECT_EQ(entriesIn(tree.root() / "dir"), 1u);
}

TEST(AtomicSave, AFullDiskLeavesTheOldFileWholeAndNothingBeside) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    TempTree tree;
    tree.dir("small");
    const std::string mountPoint = tree.path("small");
    if (mount("orvel-test", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "this machine mounts no file system for a test";
    }
    // Declared after `tree`, so it is destroyed first: the file system is unmounted before the
    // directory it is mounted on goes, also when an assertion leaves the test early.
    struct Unmount {
        std::string at;
        ~Unmount() { umount(at.c_str()); }
    } unmount{mountPoint};
    const std::string path = mountPoint + "/data.bin";
    std::error_code reason;
    // The old file takes 100 KiB of the 256. The next save needs 200 KiB more while the old file
    // is still there, 300 in all, so the disk fills in the middle of the writing.
    ASSERT_TRUE(save(path, std::string(100 * 1024, 'o'), reason)) << reason.message();
    EXPECT_FALSE(save(path, std::string(200 * 1024, 'n'), reason));
    EXPECT_EQ(reason, std::errc::no_space_on_device) << reason.message();
    EXPECT_EQ(contentOf(path), std::string(100 * 1024, 'o'));
    // The unfinished new file must be gone, as it would otherwise go on holding the space that is
    // left on the full disk.
    EXPECT_EQ(entriesIn(mountPoint), 1u);
}

TEST(AtomicSave, AKillAtAnyMomentLeavesTheOldFileOrTheNewOneWhole) {
    TempTree tree;
    const std::string path = tree.path("dir/state.bin");
    const std::string first(128 * 1024, 'A');
    const std::string second(128 * 1024, 'B');
    tree.file("dir/state.bin", first);
    // The seed is fixed, so each run uses the same series of delays; where in a save the kill
    // falls still depends on the machine.
    std::mt19937 random(12345);
    for (int round = 0; round < 40; ++round) {
        const pid_t writer = fork();
        if (writer == 0) {
            std::error_code reason;
            // The child saves without end and does not return into the test framework; only the
            // kill below stops it. It starts with `second`, so that its first save already changes
            // the file.
            for (int i = 0;; ++i) save(path, i % 2 == 0 ? second : first, reason);
        }
        // The delay is between 0 and 19999 microseconds, so some kills may come before the first
        // save and others after several.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        kill(writer, SIGKILL);
        int status = 0;
        // Waiting for the child makes sure that it is dead before the file is read, and that no
        // killed process stays behind as a zombie for the 40 rounds.
        waitpid(writer, &status, 0);
        const std::string seen = contentOf(path);
        ASSERT_TRUE(seen == first || seen == second) << "round " << round << ": " << seen.size() << " bytes";
        // Anything left beside it is a whole new file under a hidden name.
        for (const auto& entry : fs::directory_iterator(tree.root() / "dir")) {
            if (entry.path().filename() == "state.bin") continue;
            // `rfind` with position 0 looks only at the start of the name, so this asks whether
            // the name begins with ".state.bin.".
            EXPECT_EQ(entry.path().filename().string().rfind(".state.bin.", 0), 0u) << entry.path();
            // What is left is removed so that the next round starts with `state.bin` alone.
            fs::remove(entry.path());
        }
    }
}

TEST(AtomicSave, NeedsToWriteTheDirectoryNotOnlyTheFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempTree tree;
    tree.file("locked/data.txt", "old");
    // The tree's root is opened to all users, so that the other user can reach `locked` and the
    // refusal cannot come from a directory above it.
    fs::permissions(tree.root(), fs::perms::all);
    // The directory gives nobody the right to write, while the file itself, with 0666, may be
    // written by all. A save needs a new name in the directory, so it must be refused here even
    // though writing into the file in place would work.
    ASSERT_EQ(chmod(tree.path("locked").c_str(), 0555), 0);
    ASSERT_EQ(chmod(tree.path("locked/data.txt").c_str(), 0666), 0);
    const int exit = OrvelTest::asNobodyWithin(30, [&] {
        std::error_code reason;
        File file(tree.path("locked/data.txt"));
        // The refusal is expected already at opening. Exit code 2 means that the save was allowed
        // to begin, 3 that it was refused for another reason.
        if (file.openToReplace(File::text, reason)) return 2;
        return reason == std::errc::permission_denied ? 0 : 3;
    });
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(contentOf(tree.path("locked/data.txt")), "old");
    EXPECT_EQ(entriesIn(tree.root() / "locked"), 1u);
}

namespace {

using FileSys::Platform::CopyCalls;
using FileSys::Platform::CopyTemporary;

// The tests that run over both kinds cover two ways to the same result: a temporary without a
// name, where the system has such files, and one with a hidden name beside the target.
constexpr CopyTemporary bothKinds[] = {CopyTemporary::unnamedWherePossible, CopyTemporary::named};

// Saves `content` to `path` through the platform's calls `calls`, with a temporary of `kind`.
bool saveThrough(const std::string& path, const std::string& content, CopyTemporary kind, const CopyCalls& calls,
                 std::error_code& reason) {
    // These are the three steps of a save: begin, write, commit. Here they can be given a changed
    // table of system calls, which `File` does not offer. A failure in an earlier step returns
    // with the reason already set, and the destructor of `replacement` gives up what was begun.
    auto replacement = FileSys::Platform::beginReplacementWith(path, kind, reason, calls);
    if (!replacement) return false;
    if (!FileSys::Platform::writeReplacement(*replacement, content.data(), content.size(), reason)) return false;
    // The commit takes the replacement over by move, so it is used up whether the commit succeeds
    // or not.
    return FileSys::Platform::commitReplacement(std::move(replacement), reason);
}

// The hook takes no arguments, so the directory to swap reaches it through this pointer. It is
// null except while a test has a save running.
OrvelTest::SwappedDirectory* swapping = nullptr;
void swapNow() {
    // The swap happens at most once, even if the hook is called again in the same save.
    if (swapping != nullptr && !swapping->swapped()) swapping->swap();
}

// Fails as a system call does, with -1 and the cause in `errno`. EIO is not what a missing file or
// a refused permission gives, so finding it in `reason` shows that the error came from the
// replaced call.
int failsWithIo() {
    errno = EIO;
    return -1;
}
int lookFails(int, const char*, struct stat*, int) { return failsWithIo(); }
int syncFails(int) { return failsWithIo(); }

}  // namespace

TEST(AtomicSave, ADirectorySwappedForALinkMeanwhileChangesNothingElsewhere) {
    for (const CopyTemporary kind : bothKinds) {
        const std::string what = kind == CopyTemporary::named ? "named, " : "unnamed, ";
        {
            // Between the look at the target and the temporary.
            OrvelTest::SwappedDirectory swap;
            // A copy of the system's table, so that the changed entry holds for this case alone.
            CopyCalls calls = FileSys::Platform::systemCopyCalls();
            calls.looked = swapNow;
            swapping = &swap;
            std::error_code reason;
            const bool saved = saveThrough(swap.target(), "saved", kind, calls, reason);
            // The pointer is cleared before anything can leave the block, since `swap` dies at its
            // end.
            swapping = nullptr;
            // Without this check the case would pass even if the hook had not been called and
            // nothing had been swapped.
            ASSERT_TRUE(swap.swapped());
            swap.expectOtherUntouched(what + "after the look");
            // Whether the save succeeds is left open here. Its result is passed on, so that what
            // is found in the directory can be checked against what the save reported.
            swap.expectActedWhereItOpened(saved, "saved", what + "after the look");
        }
        {
            // Between the writes and `close`.
            OrvelTest::SwappedDirectory swap;
            std::error_code reason;
            auto replacement = FileSys::Platform::beginReplacementWith(swap.target(), kind, reason,
                                                                       FileSys::Platform::systemCopyCalls());
            ASSERT_TRUE(replacement) << reason.message();
            ASSERT_TRUE(FileSys::Platform::writeReplacement(*replacement, "saved", 5, reason));
            // The replacement has already chosen its directory, so the commit must not look the
            // path up again: it would then follow the link into the other directory.
            swap.swap();
            const bool saved = FileSys::Platform::commitReplacement(std::move(replacement), reason);
            swap.expectOtherUntouched(what + "before close");
            swap.expectActedWhereItOpened(saved, "saved", what + "before close");
        }
    }
}

namespace {

// Tells the hook which file to make, in the same way as `swapping` above; null means none.
const std::string* madeMeanwhile = nullptr;
void makeTargetNow() {
    // The stream is a temporary object, closed at the end of the statement, so the other file is
    // complete before the save goes on.
    if (madeMeanwhile != nullptr) std::ofstream(*madeMeanwhile) << "theirs";
}

}  // namespace

TEST(AtomicSave, AFileMadeAtANewTargetsNameMeanwhileIsReplaced) {
    // The target is not there when the save looks, and another makes it
    // before the save is put in place: the save still takes the name whole.
    for (const CopyTemporary kind : bothKinds) {
        TempTree tree;
        const std::string target = tree.path("fresh.txt");
        CopyCalls calls = FileSys::Platform::systemCopyCalls();
        // The hook runs after the save has found no file at the target. Putting the new file there
        // with a step that fails on an existing name is then not enough: the save has to replace
        // what has appeared.
        calls.looked = makeTargetNow;
        madeMeanwhile = &target;
        std::error_code reason;
        const bool saved = saveThrough(target, "saved", kind, calls, reason);
        madeMeanwhile = nullptr;
        EXPECT_TRUE(saved) << reason.message();
        EXPECT_EQ(contentOf(target), "saved");
        // Exactly one entry: the other file was replaced, and neither it nor a temporary was kept
        // under a second name.
        EXPECT_EQ(entriesIn(tree.root()), 1u) << "something stayed beside the target";
    }
}

TEST(AtomicSave, ALookAtTheTargetThatFailsFailsTheSaveWithItsReasonAndTouchesNothing) {
    CopyCalls calls = FileSys::Platform::systemCopyCalls();
    calls.fstatat = lookFails;
    // The four targets are an ordinary file, a read-only one, a symbolic link and a name not in
    // use. When the look fails the save cannot know which it has, so it must not take the failure
    // for "not there" and go on.
    for (const char* target : {"plain.txt", "readonly.txt", "link.txt", "fresh.txt"}) {
        TempTree tree;
        tree.file("plain.txt", "old");
        tree.file("readonly.txt", "old");
        ASSERT_EQ(chmod(tree.path("readonly.txt").c_str(), 0444), 0);
        ASSERT_TRUE(tree.link("link.txt", "plain.txt", false));
        std::error_code reason;
        EXPECT_FALSE(saveThrough(tree.path(target), "new", CopyTemporary::named, calls, reason)) << target;
        // The read-only file must give EIO as well and not EACCES, since the look fails before its
        // mode is known.
        EXPECT_EQ(reason, std::error_code(EIO, std::system_category())) << target << ": " << reason.message();
        EXPECT_EQ(contentOf(tree.path("plain.txt")), "old") << target;
        EXPECT_EQ(contentOf(tree.path("readonly.txt")), "old") << target;
        EXPECT_TRUE(fs::is_symlink(tree.root() / "link.txt")) << target;
        // The three entries are those made above. A fourth would be a temporary, or `fresh.txt`
        // created although its save failed.
        EXPECT_EQ(entriesIn(tree.root()), 3u) << target;
    }
}

TEST(AtomicSave, ATargetThatCannotBeHeldIsRefusedWithTheSystemsReason) {
    struct Case {
        const char* target;
        int reason;
    };
    // The last row: a link to a name in a directory that is not there.
    for (const Case& c : {Case{"missing/data.txt", ENOENT}, Case{"dir/", EISDIR}, Case{"dangling.txt", ENOENT}}) {
        TempTree tree;
        tree.dir("dir");
        tree.file("source.txt", "new");
        // The link's target lies in a directory that does not exist. A save through the link has
        // nowhere to put the new file, and must not replace the link itself instead.
        ASSERT_TRUE(tree.link("dangling.txt", "missing/data.txt", false));
        std::error_code reason;
        File file(tree.path(c.target));
        EXPECT_FALSE(file.openToReplace(File::binary, reason)) << c.target;
        EXPECT_EQ(reason, std::error_code(c.reason, std::system_category())) << c.target << ": " << reason.message();
        // Copying onto the same target must be refused with the same reason as saving to it, so a
        // caller can treat the two alike.
        EXPECT_FALSE(File::copy(tree.path("source.txt"), tree.path(c.target), false, reason)) << c.target;
        EXPECT_EQ(reason, std::error_code(c.reason, std::system_category())) << c.target << ": " << reason.message();
        // Still `dir`, `source.txt` and `dangling.txt`: the missing directory was not created and
        // no temporary was left.
        EXPECT_EQ(entriesIn(tree.root()), 3u) << c.target;
        EXPECT_EQ(entriesIn(tree.root() / "dir"), 0u) << c.target;
    }
}

TEST(AtomicSave, OfEitherKindANewFileStandsAloneAndOneGivenUpLeavesNothing) {
    const CopyCalls& calls = FileSys::Platform::systemCopyCalls();
    for (const CopyTemporary kind : bothKinds) {
        const std::string what = kind == CopyTemporary::named ? "named" : "unnamed";
        TempTree tree;
        std::error_code reason;
        ASSERT_TRUE(saveThrough(tree.path("new.txt"), "new", kind, calls, reason)) << what << ": " << reason.message();
        EXPECT_EQ(contentOf(tree.path("new.txt")), "new") << what;
        EXPECT_EQ(entriesIn(tree.root()), 1u) << what;
        {
            // This replacement is written but not committed. Leaving the block destroys it, and
            // with it the new contents, named or not.
            auto replacement = FileSys::Platform::beginReplacementWith(tree.path("new.txt"), kind, reason, calls);
            ASSERT_TRUE(replacement) << what << ": " << reason.message();
            ASSERT_TRUE(FileSys::Platform::writeReplacement(*replacement, "newer", 5, reason)) << what;
        }
        // The first save's "new" must still be there; "newer" would mean that an uncommitted
        // replacement took the name.
        EXPECT_EQ(contentOf(tree.path("new.txt")), "new") << what;
        EXPECT_EQ(entriesIn(tree.root()), 1u) << what;
    }
}

TEST(AtomicSave, ADirectoryRemovedBeforeTheNewFileTakesItsNameFailsTheSave) {
    const CopyCalls& calls = FileSys::Platform::systemCopyCalls();
    for (const CopyTemporary kind : bothKinds) {
        TempTree tree;
        tree.dir("gone");
        std::error_code reason;
        auto replacement = FileSys::Platform::beginReplacementWith(tree.path("gone/new.txt"), kind, reason, calls);
        ASSERT_TRUE(replacement) << reason.message();
        ASSERT_TRUE(FileSys::Platform::writeReplacement(*replacement, "new", 3, reason));
        // A named new file goes with it, as another user's removal would take it.
        for (const auto& entry : fs::directory_iterator(tree.root() / "gone")) fs::remove(entry.path());
        // `fs::remove` deletes a directory only when it is empty, which is why the loop above
        // clears it first. An unnamed temporary does not show up in that loop and does not keep
        // the directory from going.
        ASSERT_TRUE(fs::remove(tree.root() / "gone"));
        EXPECT_FALSE(FileSys::Platform::commitReplacement(std::move(replacement), reason));
        // Both kinds must report the same reason, though one lost its named temporary and the
        // other finds no directory to be named in.
        EXPECT_EQ(reason, std::error_code(ENOENT, std::system_category())) << reason.message();
        EXPECT_FALSE(fs::exists(tree.root() / "gone"));
    }
}

TEST(AtomicSave, AFailedSyncOfTheDirectoryFailsTheSaveWithTheFileInPlace) {
    CopyCalls calls = FileSys::Platform::systemCopyCalls();
    // Only `fsync` fails here; the other entries of the table are still the system's.
    calls.fsync = syncFails;
    for (const CopyTemporary kind : bothKinds) {
        TempTree tree;
        tree.file("data.txt", "old");
        std::error_code reason;
        EXPECT_FALSE(saveThrough(tree.path("data.txt"), "new", kind, calls, reason));
        EXPECT_EQ(reason, std::error_code(EIO, std::system_category())) << reason.message();
        // The result is false and yet the new contents are in place: the failing step comes after
        // the file took its name. A caller must therefore not conclude from this failure that the
        // old file is still there; what is uncertain is whether the new name would outlast a
        // crash.
        EXPECT_EQ(contentOf(tree.path("data.txt")), "new");
        EXPECT_EQ(entriesIn(tree.root()), 1u);
    }
}

namespace {

// A rename that ends the process at once, as a kill at that moment would.
int dieBeforeRenaming(int, const char*, int, const char*) { _exit(3); }

}  // namespace

TEST(AtomicSave, ASaveKilledOverAnotherUsersFileBeforeItsLastStepsLeavesWhatTheNextSaveClears) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files to other owners needs root";
    for (const CopyTemporary kind : bothKinds) {
        TempTree tree;
        tree.file("data.txt", "old");
        // The owner and group differ from those of root, who runs the test, so a new file needs
        // both changed before it can take the place of the old one.
        ASSERT_EQ(chown(tree.path("data.txt").c_str(), 4321, 5678), 0);
        CopyCalls calls = FileSys::Platform::systemCopyCalls();
        // `_exit` ends the child without running destructors, so the replacement cannot clean up
        // after itself, much as with a real kill.
        calls.written = [](int) { _exit(3); };  // the bytes written, the final owner and mode not yet given
        const int status = OrvelTest::inChildWithin(10, [&] {
            std::error_code reason;
            return saveThrough(tree.path("data.txt"), "new", kind, calls, reason) ? 0 : 1;
        });
        // Exit code 3 comes only from the hook. A 0 or 1 would mean that the save ran to its end
        // and the interrupted moment was not tested.
        EXPECT_EQ(status, 3);
        EXPECT_EQ(contentOf(tree.path("data.txt")), "old");
        std::error_code reason;
        ASSERT_TRUE(saveThrough(tree.path("data.txt"), "newer", kind, FileSys::Platform::systemCopyCalls(), reason))
            << reason.message();
        // This count comes after the second save: whatever the killed one left beside the target
        // must have been cleared by it.
        EXPECT_EQ(entriesIn(tree.root()), 1u);
        struct stat saved {};
        ASSERT_EQ(stat(tree.path("data.txt").c_str(), &saved), 0);
        // The second save ran as root, yet the file still belongs to its former owner.
        EXPECT_EQ(saved.st_uid, 4321u);
    }
}

TEST(AtomicSave, KeepsOwnerGroupAndSpecialBitsOnlyWhereItMayGiveTheOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files to other owners needs root";
    struct Case {
        const char* who;
        bool asRoot;
        uid_t owner;
        gid_t group;
        mode_t mode;  // what the saved file has
    };
    // Root gives the file back to its owner (also where only the owner, or
    // only the group, differs from root's); another user cannot, and a
    // setuid or setgid bit never passes to a file of hers.
    for (const Case& c :
         {Case{"root", true, 4321, 5678, 06755}, Case{"root, another owner", true, 4321, 0, 06755},
          Case{"root, another group", true, 0, 5678, 06755}, Case{"another user", false, 65534, 65534, 0777}}) {
        // Each row is run with both kinds of temporary, as both have to give the file its owner
        // and mode.
        for (const CopyTemporary kind : bothKinds) {
            TempTree tree;
            tree.file("data.txt", "old");
            // Another user must be able to create names in the directory, otherwise the last row
            // would fail for the reason tested in `NeedsToWriteTheDirectoryNotOnlyTheFile`.
            ASSERT_EQ(chmod(tree.path().c_str(), 0777), 0);
            // The owner is set before the mode because a change of owner can clear the setuid and
            // setgid bits. In the last row the file belongs to root, so the user who saves it is
            // not its owner.
            ASSERT_EQ(chown(tree.path("data.txt").c_str(), c.asRoot ? c.owner : 0, c.asRoot ? c.group : 0), 0);
            // 06755 is setuid (04000) and setgid (02000) with 0755. The last row starts from
            // 06777, so that others may write the file, and must end as 0777: the permissions stay
            // and the two special bits go.
            ASSERT_EQ(chmod(tree.path("data.txt").c_str(), c.asRoot ? 06755 : 06777), 0);
            const auto saveIt = [&] {
                std::error_code reason;
                return saveThrough(tree.path("data.txt"), "new", kind, FileSys::Platform::systemCopyCalls(), reason)
                           ? 0
                           : 1;
            };
            // The same steps run in this process as root or in a child as the other user; 0 means
            // that the save succeeded in both.
            EXPECT_EQ(c.asRoot ? saveIt() : OrvelTest::asNobodyWithin(10, saveIt), 0) << c.who;
            struct stat saved {};
            ASSERT_EQ(stat(tree.path("data.txt").c_str(), &saved), 0);
            EXPECT_EQ(contentOf(tree.path("data.txt")), "new") << c.who;
            EXPECT_EQ(saved.st_uid, c.owner) << c.who;
            EXPECT_EQ(saved.st_gid, c.group) << c.who;
            EXPECT_EQ(saved.st_mode & 07777, c.mode) << c.who;
        }
    }
}

TEST(AtomicSave, ASaveOfANewFileKilledBeforeAnyRenameLeavesNothingButTheFile) {
    TempTree tree;
#if defined(O_TMPFILE) && !defined(ORVEL_PORTABLE_POSIX)
    // A trial with the directory in use: support for unnamed files depends on the file system as
    // well as on the build, and without it the save would use a named temporary and a rename.
    const int unnamed = open(tree.path().c_str(), O_TMPFILE | O_RDWR, 0600);
    if (unnamed < 0) GTEST_SKIP() << "no unnamed files here";
    close(unnamed);
#else
    GTEST_SKIP() << "no unnamed files in this build";
#endif
    CopyCalls calls = FileSys::Platform::systemCopyCalls();
    // Any `renameat` would end the child with code 3. The status 0 expected below shows that a new
    // file made from an unnamed one gets its name without a rename, so at no moment is there a
    // hidden name for a kill to leave behind.
    calls.renameat = dieBeforeRenaming;
    const std::string content(100000, 'n');
    const int status = OrvelTest::inChildWithin(10, [&] {
        std::error_code reason;
        return saveThrough(tree.path("new.txt"), content, CopyTemporary::unnamedWherePossible, calls, reason) ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(entriesIn(tree.root()), 1u);
    EXPECT_TRUE(contentOf(tree.path("new.txt")) == content);
}

namespace {

// A file system that gives no locks.
bool noLocks(int) {
    // The failure is told by the result, with the cause in `errno`, from where it has to reach the
    // caller's `reason`.
    errno = ENOLCK;
    return false;
}

}  // namespace

TEST(AtomicSave, ATemporaryThatCannotBeLockedGoesAtOnceAndTheSaveTellsWhy) {
    CopyCalls calls = FileSys::Platform::systemCopyCalls();
    calls.lock = noLocks;
    TempTree tree;
    tree.file("data.txt", "old");
    std::error_code reason;
    // Only the named kind is tried here. A temporary that holds no lock could not be told from
    // what a killed save left, so the save must stop and not go on without one.
    EXPECT_FALSE(saveThrough(tree.path("data.txt"), "new", CopyTemporary::named, calls, reason));
    EXPECT_EQ(reason, std::error_code(ENOLCK, std::system_category())) << reason.message();
    EXPECT_EQ(contentOf(tree.path("data.txt")), "old");
    // The temporary had already been created when the lock failed, so the count of 1 shows that it
    // was removed again.
    EXPECT_EQ(entriesIn(tree.root()), 1u);
}
#endif

#ifdef _WIN32
TEST(AtomicSave, ALeftoverOfAKilledSaveGoesWithTheNextSaveAndNothingElseOfItsNames) {
    TempTree tree;
    tree.file("data.txt", "old");
    // An assertion that fails inside the lambda leaves only the lambda, not the test; it is still
    // reported as a failure.
    const auto hidden = [&](const std::string& name, const std::string& content) {
        tree.file(name, content);
        ASSERT_TRUE(SetFileAttributesA(tree.path(name).c_str(), FILE_ATTRIBUTE_HIDDEN));
    };
    // The first two names: the user's own file (not hidden), and a live
    // save's (held, sharing nothing); the third, what a killed save left.
    tree.file(".data.txt.orvel-save", "the user's");
    hidden(".data.txt.orvel-save.1", "being written");
    // A share mode of 0 makes each further open of the file fail until the handle is closed. That
    // is how a live save's temporary is told from a leftover, which anyone can open.
    HANDLE live =
        CreateFileA(tree.path(".data.txt.orvel-save.1").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    hidden(".data.txt.orvel-save.2", "partial");
    std::error_code reason;
    EXPECT_TRUE(save(tree.path("data.txt"), "new", reason)) << reason.message();
    // Closed before the contents are compared, since the file could not be opened for reading
    // while this handle is held.
    CloseHandle(live);
    EXPECT_EQ(contentOf(tree.path("data.txt")), "new");
    EXPECT_EQ(contentOf(tree.path(".data.txt.orvel-save")), "the user's");
    EXPECT_EQ(contentOf(tree.path(".data.txt.orvel-save.1")), "being written");
    EXPECT_FALSE(fs::exists(tree.root() / ".data.txt.orvel-save.2"));
    // The target and the two files that had to stay; the leftover is gone, and so is the new
    // save's own temporary.
    EXPECT_EQ(entriesIn(tree.root()), 3u);
}

namespace {

// A path of exactly `length` characters below `tree`, in a directory of its
// own (made here) so that the names beside it can be counted.
std::string pathOfLength(TempTree& tree, std::size_t length) {
    const std::size_t rootLength = tree.path("").size();
    // The name is filled up so that the directory's path comes out just under 180 characters,
    // whatever the length of the tree's root. That leaves the rest of `length` to the file name.
    const std::string directory(180 - rootLength - 1, 'd');
    tree.dir(directory);
    const std::string folder = tree.path(directory);
    // The separator takes one character and the "n"s fill the rest, so the result has exactly
    // `length` characters.
    return folder + "\\" + std::string(length - folder.size() - 1, 'n');
}

}  // namespace

TEST(AtomicSave, SavesWhereverTheTargetItselfFits) {
    // The hidden name is longer than the target's own; 259 characters is the
    // longest path the narrow calls take.
    for (const std::size_t length : {std::size_t{235}, std::size_t{248}, std::size_t{259}}) {
        for (const bool existing : {true, false}) {
            TempTree tree;
            // The sizes are unsigned, so a root of 180 characters or more would make the
            // subtraction in `pathOfLength` wrap to a huge number. Below 120, the directory's name
            // has at least 60 characters.
            ASSERT_LT(tree.path("").size(), 120u) << "the tree's root is too deep for this case";
            // A hidden name such as ".data.txt.orvel-save" is 12 characters longer than
            // "data.txt". So 235 grows to 247, 248 to 260 and 259 to 271: the first stays within
            // what a plain path may have, and the other two pass the limit although the target
            // does not.
            const std::string target = pathOfLength(tree, length);
            ASSERT_EQ(target.size(), length);
            // With an old file the save has to replace it, without one it only gives the new file
            // its name, and both must work at each length.
            if (existing) {
                File old(target);
                ASSERT_TRUE(old.open(File::output, File::binary));
                old.writeBlock(filled(3, 'o'));
                old.close();
            }
            std::error_code reason;
            EXPECT_TRUE(save(target, "new", reason)) << length << " " << existing << ": " << reason.message();
            EXPECT_EQ(contentOf(target), "new") << length << " " << existing;
            EXPECT_EQ(entriesIn(fs::path(target).parent_path()), 1u) << length << " " << existing;
        }
    }
}

TEST(AtomicSave, AReaderThatBlocksTheReplaceLeavesTheOldFileAndNothingBeside) {
    // A reader that does not share deletion always stands in the way; one
    // that does, only where the system cannot rename with POSIX semantics
    // (before Windows 10 1709, FAT, Wine): then, as where it cannot, the
    // save fails with ERROR_ACCESS_DENIED after a short wait.
    struct Case {
        const char* reader;
        DWORD sharing;
        // True only allows the save to succeed, it does not demand it; false means that a
        // successful save is an error.
        bool mayGoThrough;
    };
    for (const Case& c : {Case{"sharing deletion", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
                          Case{"not sharing deletion", FILE_SHARE_READ | FILE_SHARE_WRITE, false}}) {
        TempTree tree;
        tree.file("data.txt", "old");
        HANDLE reader = CreateFileA(tree.path("data.txt").c_str(), GENERIC_READ, c.sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE) << c.reader;
        std::error_code reason;
        // The reader's handle stays open during the whole save; it is closed only after it has
        // been read from below.
        const bool saved = save(tree.path("data.txt"), "new", reason);
        char held[8] = {};
        DWORD got = 0;
        // Read after the save through the handle opened before it, to see which contents the
        // reader still has.
        const bool read = ReadFile(reader, held, sizeof held, &got, nullptr) != 0;
        CloseHandle(reader);
        if (saved) {
            EXPECT_TRUE(c.mayGoThrough) << c.reader;
            EXPECT_EQ(contentOf(tree.path("data.txt")), "new") << c.reader;
            EXPECT_TRUE(read) << c.reader;
            EXPECT_EQ(std::string(held, got), "old") << c.reader;  // the reader keeps what it opened
        } else {
            // The system's own error must reach the caller, so that a file in use can be told from
            // other failures.
            EXPECT_EQ(reason.value(), ERROR_ACCESS_DENIED) << c.reader << ": " << reason.message();
            EXPECT_EQ(contentOf(tree.path("data.txt")), "old") << c.reader;
        }
        // This holds for both outcomes: a save that failed must take its temporary away as well.
        EXPECT_EQ(entriesIn(tree.root()), 1u) << c.reader;
    }
}
TEST(AtomicSave, ALeftoverAtTheFirstNameGoesWithTheNextSave) {
    TempTree tree;
    tree.file("data.txt", "old");
    tree.file(".data.txt.orvel-save", "partial");
    // The hidden attribute is what marks the file as a save's leftover. Without it the same name
    // would be taken for the user's own file and left alone, as in the test of leftovers above.
    ASSERT_TRUE(SetFileAttributesA(tree.path(".data.txt.orvel-save").c_str(), FILE_ATTRIBUTE_HIDDEN));
    std::error_code reason;
    EXPECT_TRUE(save(tree.path("data.txt"), "new", reason)) << reason.message();
    EXPECT_EQ(contentOf(tree.path("data.txt")), "new");
    EXPECT_EQ(entriesIn(tree.root()), 1u);
}

TEST(AtomicSave, AHiddenFileBeyondTheNumberedNamesStays) {
    // The four numbered names held by live saves; the next name is no
    // save's, hidden or not: the save takes a random one and leaves it.
    TempTree tree;
    tree.file("data.txt", "old");
    std::vector<HANDLE> live;
    for (const char* name : {".data.txt.orvel-save", ".data.txt.orvel-save.1", ".data.txt.orvel-save.2",
                             ".data.txt.orvel-save.3", ".data.txt.orvel-save.4"}) {
        tree.file(name, name);
        ASSERT_TRUE(SetFileAttributesA(tree.path(name).c_str(), FILE_ATTRIBUTE_HIDDEN));
        // The last file is hidden but not held open, so only its name, beyond the series, keeps it
        // from being cleared as a leftover.
        if (std::string(name).back() == '4') continue;
        // Opened with no sharing, each of these four looks like the temporary of a save still at
        // work, so none of their names can be used or cleared.
        live.push_back(CreateFileA(tree.path(name).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_NE(live.back(), INVALID_HANDLE_VALUE) << name;
    }
    std::error_code reason;
    EXPECT_TRUE(save(tree.path("data.txt"), "new", reason)) << reason.message();
    for (HANDLE handle : live) CloseHandle(handle);
    EXPECT_EQ(contentOf(tree.path("data.txt")), "new");
    EXPECT_EQ(contentOf(tree.path(".data.txt.orvel-save.4")), ".data.txt.orvel-save.4");
    // `data.txt` and the five files made above; the temporary with the random name is gone.
    EXPECT_EQ(entriesIn(tree.root()), 6u);
}

TEST(AtomicSave, KeepsTheAttributesOfTheFileItReplaces) {
    // Those this host keeps of the ones a file may be given.
    const DWORD asked = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                        FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE;
    TempTree tree;
    tree.file("data.txt", "old");
    ASSERT_TRUE(SetFileAttributesA(tree.path("data.txt").c_str(), asked));
    // Not each system stores all the attributes asked for, so those actually set are read back,
    // and the save is measured against them.
    const DWORD kept = GetFileAttributesA(tree.path("data.txt").c_str()) & asked;
    // At least the hidden attribute must have been stored, otherwise the comparison after the save
    // could hold with nothing kept.
    ASSERT_NE(kept & FILE_ATTRIBUTE_HIDDEN, 0u);
    std::error_code reason;
    EXPECT_TRUE(save(tree.path("data.txt"), "new", reason)) << reason.message();
    EXPECT_EQ(contentOf(tree.path("data.txt")), "new");
    EXPECT_EQ(GetFileAttributesA(tree.path("data.txt").c_str()) & asked, kept);
    EXPECT_EQ(entriesIn(tree.root()), 1u);
}

TEST(AtomicSave, ANameTheSystemWouldStripIsSavedAsItIs) {
    // "data." and "data" are two names; the save of the first leaves the second.
    // A killed save's leftover at its first hidden name goes with it too.
    TempTree tree;
    tree.file("data", "the other");
    // For the target "data." the first hidden name is "." + "data." + ".orvel-save", hence the two
    // dots in the middle. It does not end in a dot itself, so ordinary calls can create it.
    std::ofstream(tree.root() / ".data..orvel-save") << "partial";
    ASSERT_TRUE(SetFileAttributesA(tree.path(".data..orvel-save").c_str(), FILE_ATTRIBUTE_HIDDEN));
    std::error_code reason;
    EXPECT_TRUE(save(tree.path("data."), "new", reason)) << reason.message();
    // Windows' ordinary path handling drops a dot at the end of a name, and a save that went that
    // way would have overwritten this file.
    EXPECT_EQ(contentOf(tree.path("data")), "the other");
    EXPECT_EQ(entriesIn(tree.root()), 2u);
    // The result is read through `File`, which keeps the dot; an ordinary open of "data." would
    // lead to "data" and show the wrong contents.
    File saved(tree.path("data."));
    ASSERT_TRUE(saved.open(File::input, File::binary));
    // Up to 16 bytes are asked for and only three should come, so anything extra after "new" would
    // show too.
    const Block got = saved.readBlock(16);
    EXPECT_EQ(std::string(got.data(), got.data() + got.size()), "new");
}
#endif
