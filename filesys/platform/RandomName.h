// SPDX-License-Identifier: MIT
#pragma once
// The random part of a temporary's name, which no other writer's shares.
#include <cstdint>
#include <string>

namespace FileSys::Platform {

/// 64 bits from the system's entropy (getentropy, BCryptGenRandom), drawn at
/// every call: a generator's state would be copied into a forked child, which
/// would then draw its parent's next names.
std::uint64_t entropyBits();

/// `digits` (at most 16) random hexadecimal digits, from `entropyBits`.
inline std::string randomHexDigits(int digits) {
    const std::uint64_t bits = entropyBits();
    constexpr char hex[] = "0123456789abcdef";
    std::string part;
    for (int i = 0; i < digits; ++i) part += hex[(bits >> (4 * i)) & 0xF];
    return part;
}

}  // namespace FileSys::Platform
