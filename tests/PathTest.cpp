// SPDX-License-Identifier: MIT
// Taking path texts apart and folding case: text alone, no file system.
#include <gtest/gtest.h>

#include <clocale>

#include <orvel/filesys/Path.h>

using FileSys::Path;

namespace {

// Each table-driven test here feeds literal paths to one static function of Path and compares the
// returned text exactly, printing the input when a row fails. The tables fix one shared rule:
// where a path holds a "/", the last "/" ends the directory, and a backslash separates only where
// there is none. The remaining tests check case folding byte by byte and the answers that depend
// on the system's separator.
struct Case {
    std::string path;
    std::string expected;
};

}  // namespace

TEST(PathParts, FileNameWithExtension) {
    const Case cases[] = {
        {"C:\\dir\\report.txt", "report.txt"},
        {"report.txt", "report.txt"},
        {"C:\\dir\\", ""},
        {"a/b\\c.txt", "b\\c.txt"},
        {"", ""},
        {"/usr/lib/x.so.1", "x.so.1"},
        {"dir/.profile", ".profile"},
        {"trailing.", "trailing."},
        {std::string("a/n\0l", 5), std::string("n\0l", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(Path::fileName(c.path, true), c.expected) << c.path;
}

TEST(PathParts, FileNameWithoutExtensionCutsAtTheFirstDot) {
    // The cut is made after the directory is removed: "a.b/c.d\e.f" first gives "c.d\e.f", then
    // "c". A name that starts with its dot therefore leaves nothing.
    const Case cases[] = {
        {"C:\\dir\\report.txt", "report"},
        {"report.txt", "report"},
        {"C:\\dir\\archive.tar.gz", "archive"},
        {"C:\\my.dir\\readme", "readme"},
        {"C:\\dir\\", ""},
        {".profile", ""},
        {"dir\\.profile", ""},
        {"", ""},
        {"noext", "noext"},
        {"a.b/c.d\\e.f", "c"},
        {"\xC4\xE9.\xFF", "\xC4\xE9"},
        {"x/name.", "name"},
    };
    for (const auto& c : cases) EXPECT_EQ(Path::fileName(c.path, false), c.expected) << c.path;
}

TEST(PathParts, ExtensionIsTheLowerCaseTextAfterTheLastDot) {
    // The dot is sought in the name alone, so "C:\my.dir\readme" has no extension, while
    // ".profile" is all extension.
    const Case cases[] = {
        {"C:\\Dir\\Report.TXT", "txt"},
        {"archive.tar.GZ", "gz"},
        {"C:\\my.dir\\readme", ""},
        {"readme", ""},
        {"name.", ""},
        {".profile", "profile"},
        {"x/y.z\\w", "z\\w"},
        // The last "/" decides, as for the name: the dot lies in a directory.
        {"a\\b.c/d", ""},
        {"a/b.c\\d", "c\\d"},
        {"", ""},
        {"f.\xC4X", "\xC4x"},
        {"dir.d/", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Path::extension(c.path), c.expected) << c.path;
}

TEST(PathParts, DirectoryPartEndsWithItsSeparator) {
    // A last part without a dot counts as a directory: "my.dir/sub" comes back whole, with no
    // separator added. A bare name gives ".", dot or not.
    const Case cases[] = {
        {"C:\\dir\\file.txt", "C:\\dir\\"},
        {"C:\\dir\\sub", "C:\\dir\\sub"},
        {"C:\\dir\\", "C:\\dir\\"},
        {"file.txt", "."},
        {"sub", "."},
        {"", "."},
        {"a/b\\c.txt", "a/"},
        {"/usr/lib/x.so", "/usr/lib/"},
        {"/", "/"},
        {"my.dir/sub", "my.dir/sub"},
    };
    for (const auto& c : cases) EXPECT_EQ(Path::directoryPart(c.path), c.expected) << c.path;
}

TEST(CaseFolding, FoldsAsciiLettersOnly) {
    EXPECT_EQ(Path::toLower("ReadMe.TXT"), "readme.txt");
    EXPECT_EQ(Path::toUpper("ReadMe.TXT"), "README.TXT");
    // "@", "[", "`" and "{" are the direct neighbours of A, Z, a and z, so a range one too wide
    // shows here.
    EXPECT_EQ(Path::toLower("@[`{AZaz09"), "@[`{azaz09");
    EXPECT_EQ(Path::toUpper("@[`{AZaz09"), "@[`{AZAZ09");
    // The explicit length keeps the NUL and what follows it in the string.
    const std::string withNul("A\0b", 3);
    EXPECT_EQ(Path::toLower(withNul), std::string("a\0b", 3));
    EXPECT_EQ(Path::toUpper(withNul), std::string("A\0B", 3));
    EXPECT_EQ(Path::toLower(""), "");
}

TEST(CaseFolding, HighBytesPassUnchangedWhateverTheLocale) {
    std::string high;
    // The counter is an int because a byte could never exceed 0xFF to end the loop.
    for (int byte = 0x80; byte <= 0xFF; ++byte) high += static_cast<char>(byte);
    const char* installed = nullptr;
    for (const char* name : {"de_DE.ISO-8859-1", "en_US.ISO-8859-1", "C.UTF-8", "en_US.UTF-8"}) {
        // A null return leaves the locale as it was, so the first installed name wins.
        if ((installed = std::setlocale(LC_ALL, name)) != nullptr) break;
    }
    EXPECT_EQ(Path::toLower(high), high);
    EXPECT_EQ(Path::toUpper(high), high);
    // The locale belongs to the whole process, so it is put back for later tests.
    std::setlocale(LC_ALL, "C");
    if (installed == nullptr) std::cout << "(no further locale installed; checked in the C locale)\n";
}

TEST(PathParts, SeparatorsAndPlainNamesAreTheSystemsOwn) {
    const bool windows = Path::separator() == '\\';
    EXPECT_TRUE(Path::isSeparator('/'));
    EXPECT_EQ(Path::isSeparator('\\'), windows);
    EXPECT_FALSE(Path::isSeparator(':'));
    struct Name {
        std::string name;
        bool plain;
    };
    // Windows drops trailing dots and spaces, so such names are plain only elsewhere.
    const Name names[] = {
        {"a.txt", true},  {".profile", true}, {"...", !windows}, {"a.", !windows},
        {"a ", !windows}, {"", false},        {".", false},      {"..", false},
        {"a/b", false},   {"a\\b", !windows}, {"x\\", !windows}, {std::string("n\0l", 3), false},
    };
    for (const Name& n : names) EXPECT_EQ(Path::isPlainName(n.name), n.plain) << '"' << n.name << '"';
}
