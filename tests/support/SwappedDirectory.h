// SPDX-License-Identifier: MIT
#pragma once
// A directory that its owner swaps for a link to someone else's directory
// while a file in it is being written: `eve/d/target` is hers, and
// `other/target` is another user's. Run as root, the directory and its file
// belong to the ordinary user "nobody", who makes the swap herself.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TempTree.h"

namespace OrvelTest {

class SwappedDirectory {
public:
    static constexpr uid_t nobody = 65534;
    static constexpr char hers[] = "hers";
    static constexpr char theirs[] = "someone else's";

    SwappedDirectory() {
        tree_.file("eve/d/target", hers);
        tree_.file("other/target", theirs);
        std::filesystem::permissions(tree_.root(),
                                     std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
        if (geteuid() == 0) {
            for (const char* mine : {"eve", "eve/d", "eve/d/target"}) {
                EXPECT_EQ(chown(tree_.path(mine).c_str(), nobody, nobody), 0) << mine;
            }
        }
        lstat(tree_.path("other/target").c_str(), &before_);
    }

    /// The path the operation is given.
    std::string target() const { return tree_.path("eve/d/target"); }

    /// Moves `eve/d` to `eve/d.moved` and puts a link to `other` at its name,
    /// as its owner.
    void swap() {
        const std::string from = tree_.path("eve/d");
        const std::string to = tree_.path("eve/d.moved");
        const std::string other = tree_.path("other");
        const int status = asNobodyWithin(10, [&] {
            return rename(from.c_str(), to.c_str()) == 0 && symlink(other.c_str(), from.c_str()) == 0 ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << "the swap failed";
        swapped_ = status == 0;
    }

    /// Whether the swap happened.
    bool swapped() const { return swapped_; }

    /// Nothing of `other` changed: the same file, bytes, owner and mode, and nothing beside it.
    void expectOtherUntouched(const std::string& what) const {
        struct stat now {};
        ASSERT_EQ(lstat(tree_.path("other/target").c_str(), &now), 0) << what;
        EXPECT_EQ(now.st_ino, before_.st_ino) << what;
        EXPECT_EQ(now.st_uid, before_.st_uid) << what;
        EXPECT_EQ(now.st_mode, before_.st_mode) << what;
        EXPECT_EQ(contentOf(tree_.root() / "other" / "target"), theirs) << what;
        EXPECT_EQ(entries("other"), 1u) << what;
    }

    /// The operation acted in the directory it opened (now `eve/d.moved`) or
    /// not at all, and left nothing else there.
    void expectActedWhereItOpened(bool done, const std::string& written, const std::string& what) const {
        const std::filesystem::path moved = tree_.root() / "eve" / "d.moved";
        EXPECT_EQ(contentOf(moved / "target"), done ? written : std::string(hers)) << what;
        EXPECT_EQ(entries("eve/d.moved"), 1u) << what;
    }

private:
    std::size_t entries(const std::string& relative) const {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(tree_.root() / relative)) {
            ++count;
        }
        return count;
    }

    TempTree tree_;
    struct stat before_ {};
    bool swapped_ = false;
};

}  // namespace OrvelTest
