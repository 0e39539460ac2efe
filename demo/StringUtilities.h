// SPDX-License-Identifier: MIT
#pragma once
#include <cstdint>
#include <string>

#include <orvel/filesys/StringList.h>

/// The decimal digits of `number`: no sign, no leading zeros, no grouping.
std::string toDecimalString(std::uint32_t number);

/// " (0x", the upper-case hexadecimal digits of `number`, and ")".
std::string hexSuffix(std::uint32_t number);

/// The words of `text`: maximal runs of bytes other than the separators ",",
/// space, horizontal tab, vertical tab, form feed and carriage return. A line
/// feed is an ordinary character; NULs are dropped and never split a word.
FileSys::StringList split(const std::string& text);
