// SPDX-License-Identifier: MIT
// A file saved whole or not at all on Windows: written under a hidden name
// beside the target, flushed to the disk, given the target's attributes and
// renamed over it in one step, through the one handle held from its creation.

// The declarations of Windows 10 1607 (the rename's flags), before any header
// sets an older default; every call below is found at run time, and one that
// the system lacks is told by its error.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A000002
#endif
#include <cstring>
#include <string>
#include <vector>

// BCryptGenRandom's header takes the types of <windows.h> as given.
#include <windows.h>

#include <bcrypt.h>

#include "filesys/platform/RandomName.h"
#include "filesys/platform/Services.h"
#include "filesys/platform/Win32Api.h"
#include "filesys/platform/Win32Wide.h"

namespace FileSys::Platform {

std::uint64_t entropyBits() {
    std::uint64_t bits = 0;
    // The system's preferred generator never fails once Windows runs; the
    // zero it leaves otherwise still makes a name, which CREATE_NEW checks.
    (void)::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&bits), sizeof bits, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return bits;
}

class Replacement {
public:
    std::wstring target;     // in the "\\?\" form, which any length fits
    std::wstring temporary;  // empty once it is the target
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;  // the new file's, once in place
};

void DiscardReplacement::operator()(Replacement* replacement) const noexcept {
    if (replacement->file != INVALID_HANDLE_VALUE) {
        if (!replacement->temporary.empty()) {
            // Deleted through its own handle, so that nothing else at its name goes.
            FILE_DISPOSITION_INFO disposition{};
            disposition.DeleteFile = TRUE;
            (void)::SetFileInformationByHandle(replacement->file, FileDispositionInfo, &disposition,
                                               sizeof disposition);
        }
        ::CloseHandle(replacement->file);
    }
    delete replacement;
}

namespace {

// Saves of one target at once that each get a numbered name (the next save
// finds a killed one's leftover there); beyond them, names with a random part.
constexpr int numberedNames = 4;
constexpr int temporaryAttempts = numberedNames + 8;

std::error_code windowsError(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

// `path` as a full path in the "\\?\" form, which the wide calls take at any
// length: the temporary's name is longer than the target's, and it must fit
// wherever the target does. Empty where the system cannot resolve it.
std::wstring verbatimPath(const std::string& path) {
    std::wstring wide;
    if (!toWidePath(nativeText(path), wide) || wide.empty()) return {};
    if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
    DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full;
    while (length > full.size()) {
        full.assign(length, L'\0');
        length = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    }
    if (length == 0) return {};
    full.resize(length);
    if (full.rfind(L"\\\\.\\", 0) == 0) return full;  // a device, which has no other form
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The `attempt`th hidden name beside `target`: a numbered one, then one with
// a random part no other writer shares.
std::wstring temporaryNameFor(const std::wstring& target, int attempt) {
    const std::size_t nameStart = target.find_last_of(L'\\') + 1;
    const std::wstring base = target.substr(0, nameStart) + L"." + target.substr(nameStart) + L".orvel-save";
    if (attempt == 0) return base;
    if (attempt < numberedNames) return base + L"." + std::to_wstring(attempt);
    const std::string random = randomHexDigits(12);
    return base + L"-" + std::wstring(random.begin(), random.end());
}

// Removes the file at the numbered name `leftover` where a killed save left
// it, and nothing else: a file that is hidden and nothing more (archived at
// most), as a save makes it until its last step, that nobody holds open (a
// live save holds its own, sharing nothing). True when it removed one.
bool clearLeftover(const std::wstring& leftover) {
    HANDLE held =
        ::CreateFileW(leftover.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (held == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    const bool removed =
        ::GetFileInformationByHandle(held, &information) &&
        (information.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE)) == FILE_ATTRIBUTE_HIDDEN &&
        ::SetFileInformationByHandle(held, FileDispositionInfo, &disposition, sizeof disposition);
    ::CloseHandle(held);
    return removed;
}

// Renames the file `held` to `to`, replacing what stands there, with `how`
// (the class of the call, and its flags).
bool renameHeld(HANDLE held, const std::wstring& to, FILE_INFO_BY_HANDLE_CLASS how, DWORD flags) {
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->Flags = flags;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, to.data(), rename->FileNameLength);
    return ::SetFileInformationByHandle(held, how, rename, static_cast<DWORD>(buffer.size())) != 0;
}

// One rename of `held` over `to`: with POSIX semantics while the system
// has them (recent Windows 10 and 11, on NTFS), then without, for good,
// where it has not (older systems, FAT, Wine).
bool renameOnce(HANDLE held, const std::wstring& to, bool& posix) {
    if (posix) {
        if (renameHeld(held, to, FileRenameInfoEx,
                       FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS)) {
            return true;
        }
        const DWORD refused = ::GetLastError();
        if (refused != ERROR_INVALID_PARAMETER && refused != ERROR_INVALID_FUNCTION && refused != ERROR_NOT_SUPPORTED) {
            return false;
        }
        posix = false;
    }
    return renameHeld(held, to, FileRenameInfo, TRUE);
}

// Puts the file `held` in the place of `to`. With POSIX semantics, readers
// of the old file keep reading it and do not stand in the way unless they
// hold it without sharing its deletion; without them, any reader of the old
// file does. A rename a reader stands in the way of is tried again a few
// times, half a second at most in all.
bool moveOver(HANDLE held, const std::wstring& to) {
    bool posix = true;
    for (DWORD wait = 1;; wait *= 2) {
        if (renameOnce(held, to, posix)) return true;
        const DWORD error = ::GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || wait > 256) return false;
        ::Sleep(wait);
        ::SetLastError(error);
    }
}

}  // namespace

ReplacementHandle beginReplacement(const std::string& target, std::error_code& reason) {
    reason.clear();
    if (target.empty() || target.find('\0') != std::string::npos) {
        reason = windowsError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    ReplacementHandle replacement(new Replacement);
    replacement->target = verbatimPath(target);
    if (replacement->target.empty()) {
        reason = windowsError(::GetLastError() != ERROR_SUCCESS ? ::GetLastError() : ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    const DWORD existing = ::GetFileAttributesW(replacement->target.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES) {
        // A directory is not replaced, nor a file nobody may write.
        if ((existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
            reason = windowsError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        replacement->attributes = existing;
    } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
        reason = windowsError(::GetLastError());
        return nullptr;
    }
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < temporaryAttempts && error == ERROR_FILE_EXISTS; ++attempt) {
        const std::wstring name = temporaryNameFor(replacement->target, attempt);
        const auto create = [&] {
            replacement->file = ::CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_HIDDEN, nullptr);
            error = replacement->file == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
            return replacement->file != INVALID_HANDLE_VALUE;
        };
        // A numbered name taken by a leftover is cleared and tried once more.
        if (create() || (error == ERROR_FILE_EXISTS && attempt < numberedNames && clearLeftover(name) && create())) {
            replacement->temporary = name;
            return replacement;
        }
    }
    reason = windowsError(error);
    return nullptr;
}

bool writeReplacement(Replacement& replacement, const char* data, std::size_t size, std::error_code& reason) {
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(replacement.file, data, chunk, &written, nullptr) || written == 0) {
            reason = windowsError(::GetLastError());
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool commitReplacement(ReplacementHandle replacement, std::error_code& reason) {
    Replacement& r = *replacement;
    // The attributes a file may be given (no link's, no compression's); the
    // times stay as writing left them (zero changes nothing).
    constexpr DWORD settable = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                               FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (r.attributes & settable) != 0 ? r.attributes & settable : FILE_ATTRIBUTE_NORMAL;
    if (!::FlushFileBuffers(r.file) || !::SetFileInformationByHandle(r.file, FileBasicInfo, &basic, sizeof basic) ||
        !moveOver(r.file, r.target)) {
        reason = windowsError(::GetLastError());
        return false;  // the handle's discard deletes the new file
    }
    r.temporary.clear();
    const bool closed = ::CloseHandle(r.file) != 0;
    r.file = INVALID_HANDLE_VALUE;
    reason = closed ? std::error_code() : windowsError(::GetLastError());
    return closed;
}

}  // namespace FileSys::Platform
