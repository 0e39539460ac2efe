// SPDX-License-Identifier: MIT
#pragma once
/// The library's texts are UTF-8; Windows' wide functions take UTF-16. This
/// is the one place that converts between them, for every Win32*.cpp file:
/// strictly (a text that is not valid UTF-8, or a name from the system that is
/// not valid UTF-16, is an error, ERROR_NO_UNICODE_TRANSLATION, never a text
/// with a character replaced), and for paths, into the "\\?\" form where the
/// full path is longer than the system takes otherwise.

#include <string>
#include <string_view>

#include "filesys/platform/Win32Api.h"

namespace FileSys::Platform {

/// The error of a text that has no form in the other encoding.
inline constexpr DWORD notConvertible = ERROR_NO_UNICODE_TRANSLATION;

/// `text` (UTF-8) in UTF-16; false, with `notConvertible` as the last error,
/// where it is not valid UTF-8.
bool toWide(std::string_view text, std::wstring& wide);
/// `wide` (UTF-16) in UTF-8; false, with `notConvertible` as the last error,
/// where it is not valid UTF-16 (a surrogate without its pair).
bool toUtf8(std::wstring_view wide, std::string& text);

/// The longest full path, in UTF-16 units, that every call takes without the
/// "\\?\" form: a directory must leave room for a short name in it.
inline constexpr std::size_t longestPlainPath = MAX_PATH - 12;

/// The text a wide call receives for the UTF-8 path `path`: converted, and
/// where its full path (the current directory's or drive's own read in, "."
/// and ".." folded, as the system resolves it) is longer than
/// `longestPlainPath`, the "\\?\" form of that full path ("\\?\UNC\" for a
/// share), which the system takes at any length. A path already in the
/// "\\?\" form is only converted. False, with the last error set, where
/// `path` is not UTF-8 or cannot be resolved, and under Wine where a name in
/// it is longer than the host's 255 bytes (ERROR_FILENAME_EXCED_RANGE), which
/// Wine would cut short.
bool toWidePath(const char* path, std::wstring& wide);

/// `toWidePath` as a value for one call: `valid()` false where the
/// conversion failed, with the reason left as the last error.
class WidePath {
public:
    explicit WidePath(const char* path) : valid_(toWidePath(path, text_)) {}
    explicit WidePath(const std::string& path) : WidePath(path.c_str()) {}
    bool valid() const { return valid_; }
    const wchar_t* c_str() const { return text_.c_str(); }
    const std::wstring& text() const { return text_; }

private:
    std::wstring text_;
    bool valid_;
};

/// CreateFileW on the UTF-8 `path`, no security attributes or template.
HANDLE createFile(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
/// GetFileAttributesW on the UTF-8 `path`.
DWORD fileAttributes(const char* path);

/// A directory search by the wide calls, each entry's name in UTF-8: the
/// entries whose names have no UTF-8 form are passed over, and said to be at
/// the end (`error()` is then `notConvertible`, where it would be
/// ERROR_NO_MORE_FILES).
class WideSearch {
public:
    /// Starts the search for the UTF-8 `pattern`.
    explicit WideSearch(const std::string& pattern);
    ~WideSearch();
    WideSearch(const WideSearch&) = delete;
    WideSearch& operator=(const WideSearch&) = delete;
    /// Whether an entry stands in `record()` and `name()`.
    bool found() const { return found_; }
    /// Moves on to the next entry; false at the end or on failure.
    bool next();
    const WIN32_FIND_DATAW& record() const { return record_; }
    const std::string& name() const { return name_; }
    /// Why the search stopped (ERROR_NO_MORE_FILES at its end).
    DWORD error() const { return error_; }

private:
    bool settle(bool reported);
    HANDLE find_ = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW record_{};
    std::string name_;
    bool found_ = false;
    bool passedOver_ = false;
    DWORD error_ = ERROR_SUCCESS;
};

}  // namespace FileSys::Platform
