// SPDX-License-Identifier: MIT
#include "demo/Titles.h"

#include <iostream>

void title(const std::string& text, char underline) {
    std::cout << "\n  " << text << "\n " << std::string(text.size() + 2, underline);
}

void title(const std::string& text) { title(text, '-'); }

void putLine() { std::cout << "\n"; }

namespace {

// Each takes the text by value: the held function gets its own copy.
// NOLINTBEGIN(performance-unnecessary-value-param)
void underlineWithEquals(std::string text) { title(text, '='); }
void underlineWithDashes(std::string text) { title(text, '-'); }
// NOLINTEND(performance-unnecessary-value-param)

}  // namespace

// Constant-initialised, in this order: equalsTitle first.
constexpr TitleFunction equalsTitle{underlineWithEquals};
constexpr TitleFunction dashTitle{underlineWithDashes};
