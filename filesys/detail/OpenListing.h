// SPDX-License-Identifier: MIT
#pragma once
// A listing read from a directory the held-directory engine holds, and the
// checks that tell whether a listing read ahead is still what its directory
// holds. Internal: not installed.
#include <string>
#include <system_error>

#include <orvel/filesys/Export.h>

#include "filesys/DirectoryListing.h"
#include "filesys/platform/Services.h"

namespace FileSys::Detail {

struct ORVEL_FILESYS_EXPORT ListingAccess {
    /// Reads the entries of `directory`, opened with `status`, into `into`
    /// (its buffers reused), known by `path`; the listing holds nothing open.
    static void read(const Platform::OpenDirectory& directory, const Platform::DirectoryStatus& status,
                     const std::string& path, DirectoryListing& into);
    /// Makes `into` the listing of a directory at `path` that could not be opened.
    static void fail(const std::string& path, std::error_code error, DirectoryListing& into);
    /// Whether `listing`, read as the entry `name` of `parent` (null: by its
    /// path), still holds what the directory holds, at the cost of one call:
    /// the status of `open` (the listing's own directory, where held), else
    /// one lookup. False where the stamps cannot tell.
    static bool stillCurrent(const DirectoryListing& listing, const Platform::OpenDirectory* open,
                             const Platform::OpenDirectory* parent, const std::string& name,
                             Platform::LastLink lastLink);
    /// Whether `ahead`, read by path for the entry `name` of `parent`, is
    /// what that entry is now: the same directory, unchanged since (and
    /// settled when read). `keepOpen`: opened from `parent` into `opened`.
    static bool confirm(const DirectoryListing& ahead, const Platform::OpenDirectory* parent, const std::string& name,
                        Platform::LastLink lastLink, bool keepOpen, Platform::DirectoryHandle& opened);
};

}  // namespace FileSys::Detail
