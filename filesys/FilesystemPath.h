// SPDX-License-Identifier: MIT
#pragma once
// Orvel's paths are UTF-8 text on every platform (on Windows by the manifest
// of orvel_utf8_manifest); std::filesystem::path holds the system's own
// characters (wchar_t with mingw-w64 and MSVC). These two carry a path from
// one to the other without loss, in C++17 and C++20 alike (where u8string()
// answers std::u8string and u8path is deprecated).
#include <filesystem>
#include <string>
#include <string_view>

namespace FileSys {

/// The std::filesystem::path of the UTF-8 text `path` that Orvel takes and
/// answers: `toFilesystemPath(info.name())`, say.
/// \headerfile FilesystemPath.h <orvel/filesys/FilesystemPath.h>
[[nodiscard]] inline std::filesystem::path toFilesystemPath(std::string_view path) {
#if defined(__cpp_lib_char8_t)
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
#else
    return std::filesystem::u8path(path.begin(), path.end());
#endif
}

/// The UTF-8 text of `path`, as Orvel takes it:
/// `Directory::listFiles(fromFilesystemPath(folder), "*.h")`, say.
/// \headerfile FilesystemPath.h <orvel/filesys/FilesystemPath.h>
[[nodiscard]] inline std::string fromFilesystemPath(const std::filesystem::path& path) {
#if defined(__cpp_lib_char8_t)
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.u8string();
#endif
}

}  // namespace FileSys
