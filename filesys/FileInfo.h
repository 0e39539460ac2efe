// SPDX-License-Identifier: MIT
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include <orvel/filesys/Export.h>

#include <orvel/filesys/FindRecord.h>

namespace FileSys {

/// A snapshot of one directory entry's metadata: name, size, last-write time
/// and attribute bits, taken once at construction and never refreshed.
/// An entry that was not found answers from a zeroed record: name "", size 0,
/// every predicate false.
/// \headerfile FileInfo.h <orvel/filesys/FileInfo.h>
class ORVEL_FILESYS_EXPORT FileInfo {
public:
    /// Selectors of `dateTime`; any other value gives the date and the time.
    ///@{
    static constexpr int dateAndTime = 0;
    static constexpr int timeOnly = 1;
    static constexpr int dateOnly = 2;
    ///@}

    /// What a lookup describes where the path names a link.
    enum class Links {
        follow,    ///< what the link leads to (one that leads nowhere: the link itself)
        describe,  ///< the link itself: its own name, size, times and attributes
    };

    /// Looks up the entry `path` names; with wildcards, the first one reported.
    /// A path that ends in a separator names a directory, as the system
    /// resolves it: a directory (or a link to one) is found, anything else is
    /// not (ENOTDIR, ERROR_DIRECTORY).
    explicit FileInfo(const std::string& path);
    /// The same, a link described as `links` says (followed, or itself; a
    /// trailing separator always follows).
    FileInfo(const std::string& path, Links links);

    /// True when the lookup found an entry.
    [[nodiscard]] bool good() const { return found; }
    /// Why the lookup found nothing (errno, GetLastError, in
    /// `std::system_category()`); cleared where it found an entry.
    std::error_code error() const { return reason_; }
    /// The entry's own name (the long one), extension included.
    std::string name() const;
    /// The last-write time in local time: "MM/DD/YYYY", "hh:mm:ss" (24-hour
    /// clock), or both with one blank between.
    std::string dateTime(int selector = dateAndTime) const;
    /// The size in bytes.
    std::uint64_t size() const;

    /// The last-write, last-access and creation times as instants, at the
    /// platform's precision (nanoseconds on POSIX, 100 ns on Windows; on POSIX
    /// the creation time is the last status change). An instant the clock
    /// cannot hold saturates at `time_point::min()` or `max()`, as the text of
    /// `dateTime` does at the ends of its range; none found gives 1601-01-01,
    /// saturated likewise.
    ///@{
    std::chrono::system_clock::time_point lastWriteTime() const;
    std::chrono::system_clock::time_point lastAccessTime() const;
    std::chrono::system_clock::time_point creationTime() const;
    ///@}

    /// Single attribute bits; README.md tells how POSIX entries map to them.
    ///@{
    bool isArchive() const;
    bool isCompressed() const;
    bool isDirectory() const;
    bool isEncrypted() const;
    bool isHidden() const;
    bool isNormal() const;
    bool isOffline() const;
    bool isReadOnly() const;
    bool isSystem() const;
    bool isTemporary() const;
    ///@}
    /// Whether what this describes is a link itself (a symbolic link; on
    /// Windows also a junction): with `Links::describe`, wherever the path
    /// names one; following, only a link that leads nowhere (its target is
    /// missing), which is described by its own record.
    bool isLink() const;

    /// Comparisons by last-write time (in UTC) and by size.
    ///@{
    bool earlierThan(const FileInfo& other) const;
    bool laterThan(const FileInfo& other) const;
    bool largerThan(const FileInfo& other) const { return size() > other.size(); }
    bool smallerThan(const FileInfo& other) const { return size() < other.size(); }
    ///@}

    /// Comparisons by name alone, byte by byte, case-sensitive.
    ///@{
    bool operator==(const FileInfo& other) const { return compareNames(other) == 0; }
    bool operator<(const FileInfo& other) const { return compareNames(other) < 0; }
    bool operator>(const FileInfo& other) const { return compareNames(other) > 0; }
    ///@}

private:
    int compareNames(const FileInfo& other) const;

    bool found;
    FindRecord findData;  ///< the platform's record of the entry, zeroed when none was found
    std::error_code reason_;
    /// Room for what a later 3.x version adds, without changing this class's
    /// size or layout: such state lives behind this pointer (null until
    /// then), shared by copies and replaced rather than changed in place.
    struct Extension;
    std::shared_ptr<const Extension> extension_;
};

}  // namespace FileSys
