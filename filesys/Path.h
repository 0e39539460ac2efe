// SPDX-License-Identifier: MIT
#pragma once
#include <string>
#include <system_error>

#include <orvel/filesys/Export.h>

namespace FileSys {

/// Operations on path texts. Both "/" and "\\" separate components; apart from
/// `fullPath`, nothing here consults the file system.
/// \headerfile Path.h <orvel/filesys/Path.h>
class ORVEL_FILESYS_EXPORT Path {
public:
    /// The absolute form of `path`, resolved against the current directory; the
    /// path need not exist. Of any length; "" when the platform cannot resolve
    /// it (an empty path, for one).
    [[nodiscard]] static std::string fullPath(const std::string& path);
    /// The same; where it gives "" (the current directory is gone or may not
    /// be read, or `path` is empty), `reason` says why; else it is cleared.
    [[nodiscard]] static std::string fullPath(const std::string& path, std::error_code& reason);

    /// The part after the last separator ("/" when the path holds one, else
    /// "\\"); without `withExtension`, cut before its first dot.
    [[nodiscard]] static std::string fileName(const std::string& path, bool withExtension);

    /// The text after the last dot of the name part, in lower case; "" when
    /// there is none.
    [[nodiscard]] static std::string extension(const std::string& path);

    /// The path up to and including its last separator when the last component
    /// holds a dot; the whole path when it does not (it names a directory); "."
    /// when there is no separator.
    [[nodiscard]] static std::string directoryPart(const std::string& path);

    /// ASCII case folding; every other byte passes unchanged, whatever the locale.
    ///@{
    [[nodiscard]] static std::string toLower(const std::string& value);
    [[nodiscard]] static std::string toUpper(const std::string& value);
    ///@}

    /// The separator this platform puts between a directory and a name: "\\" on
    /// Windows, "/" on POSIX.
    [[nodiscard]] static char separator();
    /// Whether the system takes `c` for a separator: "/", and on Windows "\\".
    [[nodiscard]] static bool isSeparator(char c);
    /// Whether `name` names one entry of the directory it is joined to, as it
    /// stands: not empty, not "." or "..", without a separator, and on
    /// Windows not ending in a dot or a space (which the system strips).
    [[nodiscard]] static bool isPlainName(const std::string& name);

    /// The name this program was started by, without its directory (and, on
    /// Windows, without ".exe"), as a message to the user begins; "" where the
    /// platform does not tell.
    [[nodiscard]] static std::string programName();
};

}  // namespace FileSys
