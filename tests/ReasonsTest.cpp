// SPDX-License-Identifier: MIT
// Every operation that can fail can say why: the overloads with a trailing
// std::error_code give the system's reason where they fail, clear it where
// they work, and keep the result of the call they stand beside.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <orvel/filesys/Directory.h>
#include <orvel/filesys/File.h>
#include <orvel/filesys/FileInfo.h>
#include "support/TempTree.h"

#ifndef _WIN32
#include <unistd.h>
#endif

using FileSys::Directory;
using FileSys::File;
using FileSys::FileInfo;
using OrvelTest::TempTree;
namespace fs = std::filesystem;

namespace {

// A reason left over from an earlier call, which a success must clear.
std::error_code stale() { return std::make_error_code(std::errc::interrupted); }

}  // namespace

// The steps build on one another: `made` is created, found to exist, removed and then found
// missing, so their order matters. `reason` is loaded with a stale error before the calls expected
// to succeed, which is what makes an empty code afterwards proof that success cleared it.
TEST(Reasons, DirectoryOperationsSayWhyTheyFailed) {
    TempTree tree;
    tree.file("full/x.txt");
    tree.file("plain.txt");
    std::error_code reason = stale();

    // Their results keep the sense of the calls they stand beside.
    EXPECT_FALSE(Directory::create(tree.path("made"), reason));
    EXPECT_FALSE(reason);
    // For the Directory calls true means failure, the reverse of File::copy and File::remove in
    // the next test. The second create of the same name therefore returns true.
    EXPECT_TRUE(Directory::create(tree.path("made"), reason));
    EXPECT_EQ(reason, std::errc::file_exists);
    // create makes one level only: with `missing` absent, `missing/below` fails and the parent is
    // not made along the way.
    EXPECT_TRUE(Directory::create(tree.path("missing/below"), reason));
    EXPECT_EQ(reason, std::errc::no_such_file_or_directory);

    reason = stale();
    EXPECT_FALSE(Directory::remove(tree.path("made"), reason));
    EXPECT_FALSE(reason);
    EXPECT_TRUE(Directory::remove(tree.path("made"), reason));
    EXPECT_EQ(reason, std::errc::no_such_file_or_directory);
    // `full` still holds x.txt, and a plain remove does not empty a directory first.
    EXPECT_TRUE(Directory::remove(tree.path("full"), reason));
    EXPECT_EQ(reason, std::errc::directory_not_empty);

    EXPECT_FALSE(Directory::setCurrent(tree.path("missing"), reason));
    EXPECT_EQ(reason, std::errc::no_such_file_or_directory);
    {
        // The inner block ends the life of `keep`, which was given the directory current before
        // the change, ahead of that of `tree`.
        OrvelTest::CurrentDirectory keep(fs::current_path());
        reason = stale();
        EXPECT_TRUE(Directory::setCurrent(tree.path("full"), reason));
        EXPECT_FALSE(reason);
    }
}

TEST(Reasons, FileOperationsSayWhyTheyFailed) {
    TempTree tree;
    tree.file("a.txt", "abc");
    tree.file("b.txt", "old");
    tree.dir("folder");
    std::error_code reason = stale();

    File missing(tree.path("missing.txt"));
    EXPECT_FALSE(missing.open(File::input, File::text, reason));
    EXPECT_EQ(reason, std::errc::no_such_file_or_directory);
    File folder(tree.path("folder"));
    EXPECT_FALSE(folder.open(File::input, File::binary, reason));
    // What the platform says of a directory opened as a file.
    EXPECT_EQ(reason, OrvelTest::onWindows ? std::errc::permission_denied : std::errc::is_a_directory);
    File intoMissing(tree.path("missing/out.txt"));
    EXPECT_FALSE(intoMissing.open(File::output, File::text, reason));
    EXPECT_EQ(reason, std::errc::no_such_file_or_directory);
    File present(tree.path("a.txt"));
    // No stale code is needed here: `reason` still holds the error of the failed open just above,
    // so the check passes only if this success clears it.
    EXPECT_TRUE(present.open(File::input, File::text, reason));
    EXPECT_FALSE(reason);

    reason = stale();
    // The third argument set to true refuses an existing target. c.txt is absent, so the copy
    // works; b.txt exists, so the next one is refused and its text stays "old".
    EXPECT_TRUE(File::copy(tree.path("a.txt"), tree.path("c.txt"), true, reason));
    EXPECT_FALSE(reason);
    EXPECT_FALSE(File::copy(tree.path("a.txt"), tree.path("b.txt"), true, reason));
    EXPECT_EQ(reason, std::errc::file_exists);
    EXPECT_EQ(OrvelTest::contentOf(tree.root() / "b.txt"), "old");
    // With the flag false an existing target would be no obstacle, which leaves the missing source
    // as the cause.
    EXPECT_FALSE(File::copy(tree.path("missing.txt"), tree.path("d.txt"), false, reason));
    EXPECT_EQ(reason, std::errc::no_such_file_or_directory);

    reason = stale();
    EXPECT_TRUE(File::remove(tree.path("c.txt"), reason));
    EXPECT_FALSE(reason);
    EXPECT_FALSE(File::remove(tree.path("c.txt"), reason));
    EXPECT_EQ(reason, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(File::remove(tree.path("folder"), reason));
    EXPECT_EQ(reason, OrvelTest::onWindows ? std::errc::permission_denied : std::errc::is_a_directory);
}

TEST(Reasons, ALookupThatFoundNothingSaysWhy) {
    TempTree tree;
    tree.file("dir/a.txt");
    EXPECT_FALSE(FileInfo(tree.path("dir/a.txt")).error());
    EXPECT_EQ(FileInfo(tree.path("dir/none.txt")).error(), std::errc::no_such_file_or_directory);
    // A pattern that matches nothing in a directory that exists gives the same reason as a plain
    // name that is absent, and so does a missing parent.
    EXPECT_EQ(FileInfo(tree.path("dir/*.none")).error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(FileInfo(tree.path("missing/a.txt")).error(), std::errc::no_such_file_or_directory);
}

#ifndef _WIN32
TEST(Reasons, WhatAnOrdinaryUserMayNotDoIsPermissionDenied) {
    TempTree tree;
    tree.file("closed/secret.txt", "x");
    // Read and search stay but nobody may write, the owner included. Creating or removing an entry
    // needs write permission on the directory that holds it, so secret.txt is protected whatever
    // its own mode.
    fs::permissions(tree.root() / "closed", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read |
                                                fs::perms::others_exec);
    // Added to the existing bits, so that another user can get through the root to `closed` and is
    // refused there and not earlier.
    fs::permissions(tree.root(), fs::perms::all, fs::perm_options::add);
    // Yields 0 only when both calls fail for lack of permission, and 1 otherwise, so that the
    // verdict fits in an exit status.
    const auto attempt = [&] {
        std::error_code reason;
        const bool refused =
            Directory::create(tree.path("closed/new"), reason) && reason == std::errc::permission_denied;
        const bool kept =
            !File::remove(tree.path("closed/secret.txt"), reason) && reason == std::errc::permission_denied;
        return refused && kept ? 0 : 1;
    };
    // Root passes permission checks, so under root the attempt has to run as another user; anyone
    // else can run it directly.
    const int status = geteuid() == 0 ? OrvelTest::asNobodyWithin(30, attempt) : attempt();
    // 125 cannot come from `attempt`, which returns 0 or 1, so it is free to mean that the attempt
    // never ran.
    if (status == 125) GTEST_SKIP() << "cannot run as an ordinary user here";
    EXPECT_EQ(status, 0);
}
#endif
