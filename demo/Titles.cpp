#include "demo/Titles.h"

#include <iostream>

void title(const std::string& text, char underline) {
    std::cout << "\n  " << text << "\n " << std::string(text.size() + 2, underline);
}

void title(const std::string& text) { title(text, '-'); }

void putLine() { std::cout << "\n"; }

// Defined in this order on purpose: equalsTitle is built first. Each call
// hands the held function its own copy of the text.
// NOLINTBEGIN(performance-unnecessary-value-param)
const std::function<void(const std::string&)> equalsTitle = [](std::string text) { title(text, '='); };
const std::function<void(const std::string&)> dashTitle = [](std::string text) { title(text, '-'); };
// NOLINTEND(performance-unnecessary-value-param)
