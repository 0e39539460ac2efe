// SPDX-License-Identifier: MIT
#pragma once
// The random part of a temporary's name, which no other writer's shares.
#include <cstdint>
#include <mutex>
#include <random>
#include <string>

namespace FileSys::Platform {

/// `digits` (at most 16) random hexadecimal digits, from one generator for
/// the process, seeded once by the system's entropy.
inline std::string randomHexDigits(int digits) {
    static std::mt19937_64 random(std::random_device{}());
    static std::mutex guard;
    std::uint64_t bits = 0;
    {
        std::lock_guard<std::mutex> lock(guard);
        bits = random();
    }
    constexpr char hex[] = "0123456789abcdef";
    std::string part;
    for (int i = 0; i < digits; ++i) part += hex[(bits >> (4 * i)) & 0xF];
    return part;
}

}  // namespace FileSys::Platform
