#pragma once
#include <functional>
#include <string>

/// Writes "\n  " and `text`, then "\n " and `underline` repeated for the length
/// of `text` plus two, so that the underline reaches one column past each end.
void title(const std::string& text, char underline);
/// The same with the underline "-".
void title(const std::string& text);
/// Writes "\n", ending the open line.
void putLine();

/// `title` with "=" and with "-", as callable objects.
extern const std::function<void(const std::string&)> equalsTitle;
extern const std::function<void(const std::string&)> dashTitle;
