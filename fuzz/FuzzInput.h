// SPDX-License-Identifier: MIT
#pragma once
// Splits a fuzzer's bytes into two texts at the first NUL (the second is empty
// when there is none).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

inline std::pair<std::string, std::string> twoTexts(const std::uint8_t* data, std::size_t size) {
    const std::string all(reinterpret_cast<const char*>(data), size);
    const std::size_t split = all.find('\0');
    if (split == std::string::npos) return {all, {}};
    return {all.substr(0, split), all.substr(split + 1)};
}

// Stops the run with a report when a property does not hold.
#define FUZZ_CHECK(condition)                                          \
    do {                                                               \
        if (!(condition)) {                                            \
            std::fprintf(stderr, "property failed: %s\n", #condition); \
            __builtin_trap();                                          \
        }                                                              \
    } while (0)
