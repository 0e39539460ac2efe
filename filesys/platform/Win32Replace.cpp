// SPDX-License-Identifier: MIT
// A file saved whole or not at all on Windows: written under a hidden name
// beside the target, flushed to the disk, given the target's attributes and
// moved over it in one step.
#include <string>

// BCryptGenRandom's header takes the types of <windows.h> as given.
#include <windows.h>

#include <bcrypt.h>

#include "filesys/platform/RandomName.h"
#include "filesys/platform/Services.h"
#include "filesys/platform/Win32Api.h"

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
    std::string target;
    std::string temporary;  // empty once it is the target
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;  // the new file's, once in place
};

void DiscardReplacement::operator()(Replacement* replacement) const noexcept {
    if (replacement->file != INVALID_HANDLE_VALUE) ::CloseHandle(replacement->file);
    if (!replacement->temporary.empty()) ::DeleteFileA(nativeText(replacement->temporary));
    delete replacement;
}

namespace {

// Saves of one target at once that each get a numbered name (the next save
// finds a killed one's leftover there); beyond them, names with a random part.
constexpr int numberedNames = 4;
constexpr int temporaryAttempts = numberedNames + 8;

std::error_code windowsError(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

// The `attempt`th hidden name beside `target`: a numbered one, then one with
// a random part no other writer shares.
std::string temporaryNameFor(const std::string& target, int attempt) {
    const std::size_t slash = target.find_last_of("\\/");
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string base = target.substr(0, nameStart) + "." + target.substr(nameStart) + ".orvel-save";
    if (attempt == 0) return base;
    if (attempt < numberedNames) return base + "." + std::to_string(attempt);
    return base + "-" + randomHexDigits(12);
}

// Removes the file at the numbered name `leftover` where a killed save left
// it, and nothing else: a file that is hidden and nothing more (archived at
// most), as a save makes it until its last step, that nobody holds open (a
// live save holds its own, sharing nothing). True when it removed one.
bool clearLeftover(const std::string& leftover) {
    HANDLE held =
        ::CreateFileA(nativeText(leftover), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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

// Moves the new file over the target. A reader that holds the target open
// without letting it be deleted makes the move fail: it is tried again a few
// times, half a second at most in all.
bool moveOver(const std::string& from, const std::string& to) {
    DWORD wait = 1;
    for (;;) {
        if (::MoveFileExA(nativeText(from), nativeText(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD error = ::GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || wait > 256) return false;
        ::Sleep(wait);
        wait *= 2;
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
    replacement->target = target;
    const DWORD existing = ::GetFileAttributesA(nativeText(target));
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
        const std::string name = temporaryNameFor(target, attempt);
        const auto create = [&] {
            replacement->file =
                ::CreateFileA(nativeText(name), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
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
    const bool flushed = ::FlushFileBuffers(r.file) != 0;
    const DWORD flushError = ::GetLastError();
    const bool closed = ::CloseHandle(r.file) != 0;
    r.file = INVALID_HANDLE_VALUE;
    if (!flushed || !closed) {
        reason = windowsError(flushed ? ::GetLastError() : flushError);
        return false;
    }
    if (!::SetFileAttributesA(nativeText(r.temporary), r.attributes) || !moveOver(r.temporary, r.target)) {
        reason = windowsError(::GetLastError());
        return false;
    }
    r.temporary.clear();
    reason.clear();
    return true;
}

}  // namespace FileSys::Platform
