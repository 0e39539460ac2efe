// SPDX-License-Identifier: MIT
// UTF-8 and UTF-16, converted strictly, and paths in the form the wide calls
// take at any length.
#include "filesys/platform/Win32Wide.h"

namespace FileSys::Platform {

namespace {

bool refuse() {
    ::SetLastError(notConvertible);
    return false;
}

bool isSlash(wchar_t c) { return c == L'\\' || c == L'/'; }

bool startsWith(const std::wstring& text, std::wstring_view start) { return text.compare(0, start.size(), start) == 0; }

// The "\\?\" form of the full path `full`.
std::wstring verbatimForm(const std::wstring& full) {
    if (startsWith(full, L"\\\\?\\")) return full;
    if (startsWith(full, L"\\\\.\\")) return L"\\\\?\\" + full.substr(4);
    if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Wine keeps each name in the host's file system in UTF-8, and where that
// is longer than the host takes (255 bytes on Linux), it cuts the name short
// without a word: such a path is refused here instead.
constexpr std::size_t longestHostName = 255;
bool hostCutsLongNames() {
    static const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

bool hasNameLongerThan(std::string_view path, std::size_t longest) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '\\' && path[i] != '/') continue;
        if (i - start > longest) return true;
        start = i + 1;
    }
    return false;
}

}  // namespace

bool toWide(std::string_view text, std::wstring& wide) {
    wide.clear();
    wide.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            wide.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        // The length of the sequence, and the least code point it may carry
        // (a longer form of a smaller one is not UTF-8).
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || lead >= 0xF8 || i + length > text.size()) return refuse();
        char32_t point = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return refuse();
            point = (point << 6) | (next & 0x3F);
        }
        const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return refuse();
        if (point >= 0x10000) {
            point -= 0x10000;
            wide.push_back(static_cast<wchar_t>(0xD800 + (point >> 10)));
            wide.push_back(static_cast<wchar_t>(0xDC00 + (point & 0x3FF)));
        } else {
            wide.push_back(static_cast<wchar_t>(point));
        }
        i += length;
    }
    return true;
}

bool toUtf8(std::wstring_view wide, std::string& text) {
    text.clear();
    text.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t point = static_cast<char16_t>(wide[i]);
        if (point >= 0xDC00 && point <= 0xDFFF) return refuse();
        if (point >= 0xD800 && point <= 0xDBFF) {
            const char32_t low = i + 1 < wide.size() ? static_cast<char16_t>(wide[i + 1]) : 0;
            if (low < 0xDC00 || low > 0xDFFF) return refuse();
            point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        if (point < 0x80) {
            text.push_back(static_cast<char>(point));
        } else if (point < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (point >> 6)));
            text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else if (point < 0x10000) {
            text.push_back(static_cast<char>(0xE0 | (point >> 12)));
            text.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | (point >> 18)));
            text.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        }
    }
    return true;
}

bool toWidePath(const char* path, std::wstring& wide) {
    if (!toWide(path, wide)) return false;
    if (hostCutsLongNames() && hasNameLongerThan(path, longestHostName)) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    if (startsWith(wide, L"\\\\?\\")) return true;
    // A full path short enough goes as it is; any other is resolved first
    // (a relative one may reach far below a deep current directory).
    const bool driveAbsolute = wide.size() >= 3 && wide[1] == L':' && isSlash(wide[2]);
    const bool share = wide.size() >= 2 && isSlash(wide[0]) && isSlash(wide[1]);
    if ((driveAbsolute || share) && wide.size() <= longestPlainPath) return true;
    std::wstring full;
    DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    while (length > full.size()) {
        full.assign(length, L'\0');
        length = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    }
    if (length == 0) return wide.empty();  // "" is for the call to refuse, as it does
    full.resize(length);
    if (full.size() > longestPlainPath) wide = verbatimForm(full);
    return true;
}

HANDLE createFile(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    const WidePath wide(path);
    if (!wide.valid()) return INVALID_HANDLE_VALUE;
    return ::CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

DWORD fileAttributes(const char* path) {
    const WidePath wide(path);
    return wide.valid() ? ::GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
}

WideSearch::WideSearch(const std::string& pattern) {
    const WidePath wide(pattern);
    if (!wide.valid()) {
        error_ = ::GetLastError();
        return;
    }
    find_ = ::FindFirstFileW(wide.c_str(), &record_);
    settle(find_ != INVALID_HANDLE_VALUE);
}

WideSearch::~WideSearch() {
    if (find_ != INVALID_HANDLE_VALUE) ::FindClose(find_);
}

bool WideSearch::next() {
    if (find_ == INVALID_HANDLE_VALUE || !found_) return false;
    return settle(::FindNextFileW(find_, &record_) != 0);
}

// Takes the entry the system reported, or passes over those whose names have
// no UTF-8 form, to the next; at the end, says why.
bool WideSearch::settle(bool reported) {
    for (;;) {
        if (!reported) {
            error_ = ::GetLastError();
            if (passedOver_ && error_ == ERROR_NO_MORE_FILES) error_ = notConvertible;
            found_ = false;
            ::SetLastError(error_);
            return false;
        }
        if (toUtf8(record_.cFileName, name_)) {
            found_ = true;
            return true;
        }
        passedOver_ = true;
        reported = ::FindNextFileW(find_, &record_) != 0;
    }
}

}  // namespace FileSys::Platform
