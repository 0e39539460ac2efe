// SPDX-License-Identifier: MIT
#pragma once
#include <string>

/// Writes "\n  " and `text`, then "\n " and `underline` repeated for the length
/// of `text` plus two, so that the underline reaches one column past each end.
void title(const std::string& text, char underline);
/// The same with the underline "-".
void title(const std::string& text);
/// Writes "\n", ending the open line.
void putLine();

/// A callable object that holds a function of the text. It is a literal type, so
/// objects of it are initialised at compile time and work from any other
/// static initialiser, whatever the order in which translation units start.
class TitleFunction {
public:
    using Function = void (*)(std::string text);
    constexpr explicit TitleFunction(Function function) : function_(function) {}
    /// Calls the held function with its own copy of `text`.
    void operator()(const std::string& text) const { function_(text); }

private:
    Function function_;
};

/// `title` with "=" and with "-", as callable objects (equalsTitle first).
extern const TitleFunction equalsTitle;
extern const TitleFunction dashTitle;
