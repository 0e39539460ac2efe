// SPDX-License-Identifier: MIT
#include "filesys/Path.h"

#include "filesys/platform/Services.h"
#include "filesys/platform/Win32Api.h"

namespace FileSys {
namespace {

constexpr std::size_t fullPathBufferLength = 256;

// The last "/" when the path holds one, else the last "\\".
std::size_t lastSeparator(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash != std::string::npos ? slash : path.rfind('\\');
}

template <char First, char Last, int Shift>
std::string foldRange(const std::string& value) {
    std::string result(value);
    for (char& c : result) {
        if (c >= First && c <= Last) c = static_cast<char>(c + Shift);
    }
    return result;
}

}  // namespace

std::string Path::fullPath(const std::string& path) {
    // Names the system's resolution would strip (a trailing dot or space on
    // Windows) are kept: they name other entries than the names without.
    if (auto kept = Platform::fullPathKeepingNames(path)) return *std::move(kept);
    // Ask with the usual buffer first, then again with the size the platform
    // reports, until the path fits (the current directory may change between).
    std::string buffer(fullPathBufferLength, '\0');
    char* filePart = nullptr;
    auto length = Platform::GetFullPathNameA(Platform::nativeText(path), static_cast<Platform::DWORD>(buffer.size()),
                                             buffer.data(), &filePart);
    while (length >= buffer.size()) {
        buffer.assign(length, '\0');
        length = Platform::GetFullPathNameA(Platform::nativeText(path), length, buffer.data(), &filePart);
    }
    buffer.resize(length);
    return buffer;
}

std::string Path::fullPath(const std::string& path, std::error_code& reason) {
    Platform::clearSystemError();
    std::string full = fullPath(path);
    reason.clear();
    if (full.empty()) {
        reason = Platform::lastSystemError();
        if (!reason) reason = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return full;
}

std::string Path::fileName(const std::string& path, bool withExtension) {
    const std::size_t separator = lastSeparator(path);
    const std::size_t start = separator == std::string::npos ? 0 : separator + 1;
    if (withExtension) return path.substr(start);
    const std::size_t dot = path.find('.', start);
    return path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
}

std::string Path::extension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    const std::size_t separator = lastSeparator(path);
    if (separator != std::string::npos && dot < separator) return {};
    return toLower(path.substr(dot + 1));
}

std::string Path::directoryPart(const std::string& path) {
    const std::size_t separator = lastSeparator(path);
    if (separator == std::string::npos) return ".";
    if (path.find('.', separator + 1) == std::string::npos) return path;
    return path.substr(0, separator + 1);
}

std::string Path::toLower(const std::string& value) { return foldRange<'A', 'Z', 'a' - 'A'>(value); }

std::string Path::toUpper(const std::string& value) { return foldRange<'a', 'z', 'A' - 'a'>(value); }

char Path::separator() { return Platform::pathSeparator; }

bool Path::isSeparator(char c) { return Platform::isSeparator(c); }

bool Path::isPlainName(const std::string& name) { return Platform::isPlainName(name); }

std::string Path::programName() { return Platform::programName(); }

}  // namespace FileSys
