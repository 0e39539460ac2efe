// SPDX-License-Identifier: MIT
// Properties of the path-part operations that hold for every text.
#include <orvel/filesys/Path.h>
#include "FuzzInput.h"

using FileSys::Path;

namespace {

// The size test comes first, since the subtraction would wrap round for a suffix longer than the
// text.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    // `compare` cuts the count to the length of the text, so a text shorter than the prefix is
    // unequal and nothing throws.
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool hasUpper(const std::string& text) {
    for (const char c : text) {
        if (c >= 'A' && c <= 'Z') return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);
    const bool hasSlash = path.find('/') != std::string::npos;
    // One "/" anywhere makes a backslash an ordinary character: the name of "a/b\c" may hold the
    // backslash, while that of "b\c" may not.
    const char separator = hasSlash ? '/' : '\\';

    const std::string name = Path::fileName(path, true);
    FUZZ_CHECK(endsWith(path, name));
    FUZZ_CHECK(name.find(separator) == std::string::npos);
    const std::string stem = Path::fileName(path, false);
    FUZZ_CHECK(startsWith(name, stem));
    FUZZ_CHECK(stem.find('.') == std::string::npos);

    const std::string extension = Path::extension(path);
    FUZZ_CHECK(extension.find('.') == std::string::npos);
    FUZZ_CHECK(extension.find('/') == std::string::npos);
    FUZZ_CHECK(!hasUpper(extension));
    // The extension comes back in lower case, so it is compared with the lowered path: "A.TXT" has
    // to end in "txt".
    FUZZ_CHECK(endsWith(Path::toLower(path), extension));
    FUZZ_CHECK(extension.empty() || endsWith(Path::toLower(name), extension));

    const std::string directory = Path::directoryPart(path);
    const bool anySeparator = hasSlash || path.find('\\') != std::string::npos;
    // With no separator the directory is ".", which need not be a prefix of the path.
    FUZZ_CHECK(anySeparator ? startsWith(path, directory) : directory == ".");
    FUZZ_CHECK(!anySeparator || directory == path || directory.back() == separator);

    const std::string lower = Path::toLower(path);
    const std::string upper = Path::toUpper(path);
    FUZZ_CHECK(lower.size() == path.size() && upper.size() == path.size());
    FUZZ_CHECK(!hasUpper(lower));
    // Changing case twice must agree with changing it once: "aB" gives "AB", then "ab".
    FUZZ_CHECK(Path::toLower(upper) == lower && Path::toUpper(lower) == upper);
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Only ASCII letters change case. The cast is needed where `char` is signed, as such bytes
        // would be negative there and never reach 0x80.
        if (static_cast<unsigned char>(path[i]) >= 0x80) FUZZ_CHECK(lower[i] == path[i] && upper[i] == path[i]);
    }
    return 0;
}
