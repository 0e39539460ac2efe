// SPDX-License-Identifier: MIT
#pragma once
// The one rename that never replaces what stands at the new name: the
// rename of `File::rename` with `failIfExists`, and the step that puts a
// copy in place where its target must not exist.

namespace FileSys::Platform {

/// A rename, relative to two directories (a test may make it fail).
using Renameat = int (*)(int fromDirectory, const char* from, int toDirectory, const char* to);

/// Gives the entry `from` of `fromDirectory` the name `to` in `toDirectory`
/// (either may be AT_FDCWD) without replacing anything there, also what
/// another process makes at that moment: `renameat2(RENAME_NOREPLACE)` where
/// the kernel and the file system have it; else a file is linked at the new
/// name and unlinked at the old, and a directory claims the new name with an
/// empty directory of its own, which `renameat` then replaces. Where no link
/// may be made (a file system without hard links, or protected_hardlinks
/// refusing one to another user's file), the new name is looked at and then
/// renamed to, which is not one step. False with errno, the
/// reason `renameat2` gives (EEXIST where the name was taken, EXDEV across
/// file systems whether or not it was); both names are then as they were.
bool renameWithoutReplacing(int fromDirectory, const char* from, int toDirectory, const char* to, Renameat renameat);

}  // namespace FileSys::Platform
