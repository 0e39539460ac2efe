// SPDX-License-Identifier: MIT
// A program built without the UTF-8 manifest, as a user's program that links
// Orvel usually is: its narrow functions speak the process's code page, and
// still every name goes through the library as it is, and every operation
// reaches paths far longer than MAX_PATH. What is on disk is read back by the
// system's wide functions, which no code page touches.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include <orvel/filesys/Directory.h>
#include <orvel/filesys/File.h>
#include <orvel/filesys/FileInfo.h>
#include "filesys/platform/Win32Wide.h"
#include "support/RecordingMgr.h"
#include "support/TempTree.h"

using FileSys::Directory;
using FileSys::File;
using FileSys::FileInfo;
using FileSys::StringList;
using OrvelTest::sorted;
using OrvelTest::TempTree;

namespace {

// The path `utf8` as the wide calls take it at any length.
std::wstring onDisk(const std::string& utf8) { return L"\\\\?\\" + OrvelTest::fromUtf8(utf8).wstring(); }

// Gives INVALID_FILE_ATTRIBUTES when the path can't be reached, which the tests below take as
// proof that a removed tree is gone.
DWORD attributesOnDisk(const std::string& utf8) { return GetFileAttributesW(onDisk(utf8).c_str()); }
bool directoryOnDisk(const std::string& utf8) {
    const DWORD attributes = attributesOnDisk(utf8);
    // The first test is needed: INVALID_FILE_ATTRIBUTES has all bits set, so the directory bit
    // alone would report a missing path as a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The names in the directory `utf8`, as the system's wide search gives them.
StringList namesOnDisk(const std::string& utf8) {
    StringList names;
    WIN32_FIND_DATAW entry{};
    HANDLE search = FindFirstFileW((onDisk(utf8) + L"\\*").c_str(), &entry);
    // A search that fails gives the same empty list as an empty directory, so an empty result
    // alone doesn't show that the directory exists.
    if (search == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled the record with the first entry, so the body runs once
    // before the search is asked for the next.
    do {
        const std::wstring name = entry.cFileName;
        // The two dot entries are dropped here, while Directory::listDirectories reports them;
        // expected lists differ accordingly.
        if (name != L"." && name != L"..") names.push_back(OrvelTest::toUtf8(std::filesystem::path(name)));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    // The order of a search depends on the file system, so it is sorted before being compared with
    // a fixed list.
    return sorted(names);
}

// The bytes of the file `utf8` as the system's wide calls read them.
std::string contentOnDisk(const std::string& utf8) {
    // Sharing is for reading only, so this fails while a handle open for writing remains. The
    // tests end the writing File's scope, or close it in writeWhole, before they come here.
    HANDLE file = CreateFileW(onDisk(utf8).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A marker that no test writes as content, so a failed open shows up as a mismatch and isn't
    // taken for an empty file.
    if (file == INVALID_HANDLE_VALUE) return "<unreadable>";
    // One read of at most 4096 bytes: a longer file would come back cut, so test contents must
    // stay below that.
    std::string content(4096, '\0');
    DWORD read = 0;
    ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr);
    CloseHandle(file);
    content.resize(read);
    return content;
}

// The library's counterpart of contentOnDisk, with the same limit of 4096 bytes and a marker of
// its own for a failed open.
std::string readWhole(const std::string& path) {
    File in(path);
    if (!in.open(File::input, File::binary)) return "<not opened>";
    const FileSys::Block block = in.readBlock(4096);
    return std::string(block.data(), block.size());
}

// Replaces the content of `path` through the library. The result is that of close, not of the
// write, so a failure that appears only when the file is finished counts too.
bool writeWhole(const std::string& path, const std::string& content) {
    File out(path);
    std::error_code reason;
    if (!out.openToReplace(File::binary, reason)) return false;
    out.writeBlock(FileSys::Block(content.data(), content.data() + content.size()));
    return out.close(reason);
}

// The three texts use sequences of two, three and four UTF-8 bytes. `cjk` is two characters of
// three bytes each, so its substr(0, 3), used below, is one whole character and not a torn one.
const std::string e = "caf\xC3\xA9";                 // café
const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
const std::string emoji = "\xF0\x9F\x98\x80";        // 😀, beyond the basic plane
std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

}  // namespace

// The premise of the other tests here. CP_UTF8 is 65001; a process with that code page would pass
// many of them even if the library used the narrow calls.
TEST(WideNames, TheProgramHasNoUtf8CodePage) {
    // Else the names below would pass through the narrow functions as well.
    EXPECT_NE(GetACP(), static_cast<UINT>(CP_UTF8));
}

// Takes each name through a chain of steps, each using what the last one left: directory, file,
// copy, rename, replacement, subtree, walk, removal. The name serves as a whole component, as part
// of one and as a search pattern.
TEST(WideNames, EveryOperationKeepsTheName) {
    for (const std::string& name : {e, cjk, emoji, e + " " + cjk + " " + emoji}) {
        // A new tree for each name, so the exact listings below hold nothing from the round
        // before.
        TempTree tree;
        const std::string dir = tree.path(name);
        std::error_code reason;
        // Directory::create returns true on failure, the reverse of File::open; hence EXPECT_FALSE
        // for success.
        EXPECT_FALSE(Directory::create(dir, reason)) << name << ": " << reason.message();
        EXPECT_TRUE(directoryOnDisk(dir)) << name;
        EXPECT_TRUE(Directory::exists(dir)) << name;
        EXPECT_EQ(Directory::listDirectories(tree.path(), "*"), (StringList{".", "..", name}));

        const std::string file = dir + "\\" + name + ".txt";
        {
            // The scope ends `out` before the file is looked at again, so its handle and unwritten
            // data are not in the way.
            File out(file);
            ASSERT_TRUE(out.open(File::output, File::binary, reason)) << name << ": " << reason.message();
            out.writeBlock(FileSys::Block(name.data(), name.data() + name.size()));
        }
        // The disk is asked before the library: a name garbled on writing and garbled back on
        // reading would look right to the library alone.
        EXPECT_EQ(namesOnDisk(dir), (StringList{name + ".txt"}));
        EXPECT_EQ(Directory::listFiles(dir, "*"), (StringList{name + ".txt"}));
        EXPECT_EQ(Directory::listFiles(dir, name + "*"), (StringList{name + ".txt"}));
        const FileInfo info(file);
        EXPECT_TRUE(info.good()) << name;
        EXPECT_EQ(info.name(), name + ".txt");
        // The content is the name itself, so the size is its count of UTF-8 bytes: 5 for "café",
        // not 4.
        EXPECT_EQ(info.size(), name.size());
        EXPECT_TRUE(File::exists(file)) << name;
        EXPECT_EQ(readWhole(file), name);

        EXPECT_TRUE(File::copy(file, dir + "\\copy " + name, true)) << name;
        EXPECT_EQ(contentOnDisk(dir + "\\copy " + name), name);
        EXPECT_TRUE(File::rename(dir + "\\copy " + name, dir + "\\" + name, true)) << name;
        EXPECT_TRUE(writeWhole(dir + "\\" + name, "saved " + name)) << name;
        EXPECT_EQ(contentOnDisk(dir + "\\" + name), "saved " + name);
        // The copy was renamed to `name` and then replaced in place, so exactly two files remain,
        // with no "copy" and no leftover of the replacement.
        EXPECT_EQ(namesOnDisk(dir), sorted({name, name + ".txt"}));

        // Two missing levels at once, so createAll has to make the parent before the child.
        const std::string below = dir + "\\d " + name;
        const FileSys::TreeResult made = Directory::createAll(below + "\\" + name);
        EXPECT_TRUE(made.ok()) << name << ": " << made.error.message();
        EXPECT_TRUE(directoryOnDisk(below + "\\" + name)) << name;

        OrvelTest::RecordingMgr walk(tree.path());
        walk.addPattern("*");
        walk.search();
        // The directories form a single chain, so the order is fixed: the start itself, then each
        // parent before its child. Files are compared sorted.
        EXPECT_EQ(walk.dirs, (StringList{tree.path(), dir, below, below + "\\" + name}));
        EXPECT_EQ(sorted(walk.files), sorted({name, name + ".txt"}));
        EXPECT_TRUE(walk.unreadables.empty());

        const FileSys::TreeResult removed = Directory::removeAll(dir);
        EXPECT_TRUE(removed.ok()) << name << ": " << removed.error.message() << " at " << removed.failedPath;
        // Five entries: the directories `dir`, `below` and the one inside it, and the two files.
        // The top directory counts as well.
        EXPECT_EQ(removed.removed, 5u) << name;
        EXPECT_EQ(attributesOnDisk(dir), INVALID_FILE_ATTRIBUTES) << name;
    }
}

TEST(WideNames, ANameLongerThan255BytesIsKeptOrRefusedNeverChanged) {
    // 100 characters of three bytes each: 300 bytes of UTF-8, 100 units of
    // UTF-16, within the 255 a Windows name may have. Under Wine the name is
    // kept in the host's file system, whose names hold 255 bytes at most
    // (Linux): there it is refused, where Wine itself would cut it short.
    const std::string name = repeated(cjk.substr(0, 3), 100);
    std::wstring wide;
    ASSERT_TRUE(FileSys::Platform::toWide(name, wide));
    // Shows that the name is well within the limit in UTF-16 units, though its 300 bytes would
    // exceed 255 if bytes were counted.
    EXPECT_EQ(wide.size(), 100u);
    TempTree tree;
    const std::string dir = tree.path() + "\\" + name;
    std::error_code reason;
    // Wine's ntdll exports this function and that of Windows does not, so a null address means
    // Windows.
    const bool underWine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    if (underWine) {
        EXPECT_TRUE(Directory::create(dir, reason));
        EXPECT_EQ(reason.value(), ERROR_FILENAME_EXCED_RANGE) << reason.message();
        EXPECT_EQ(Directory::createAll(dir).error.value(), ERROR_FILENAME_EXCED_RANGE);
        File out(dir);
        EXPECT_FALSE(out.open(File::output, File::binary, reason));
        EXPECT_FALSE(writeWhole(dir, "x"));
        // An error code isn't enough: a shortened entry left on disk would show here.
        EXPECT_TRUE(namesOnDisk(tree.path()).empty()) << "nothing made under a name cut short";
        return;
    }
    EXPECT_FALSE(Directory::create(dir, reason)) << reason.message();
    EXPECT_EQ(namesOnDisk(tree.path()), (StringList{name}));
    // Two such levels are over 600 bytes but only about 200 UTF-16 units beyond the root, so a
    // limit counted in bytes would show here.
    const FileSys::TreeResult made = Directory::createAll(dir + "\\" + name);
    EXPECT_TRUE(made.ok()) << made.error.message();
    EXPECT_TRUE(writeWhole(dir + "\\" + name + "\\leaf", "leaf"));
    OrvelTest::RecordingMgr walk(tree.path());
    walk.addPattern("*");
    walk.search();
    EXPECT_EQ(walk.dirs, (StringList{tree.path(), dir, dir + "\\" + name}));
    EXPECT_TRUE(Directory::removeAll(dir).ok());
}

TEST(WideNames, TextsThatAreNotUnicodeAreAnError) {
    TempTree tree;
    // In order: a byte UTF-8 never uses, a lead byte with nothing after it, an overlong "/", the
    // surrogate U+D800, and U+110000, just past the last code point. The "bad" in front matters: a
    // lenient conversion that dropped the rest would still have a usable name to create.
    for (const std::string& bad : {std::string("bad\xFF"), std::string("bad\xC3"), std::string("bad\xC0\xAF"),
                                   std::string("bad\xED\xA0\x80"), std::string("bad\xF4\x90\x80\x80")}) {
        const std::string path = tree.path() + "\\" + bad;
        std::error_code reason;
        EXPECT_TRUE(Directory::create(path, reason));
        EXPECT_EQ(reason.value(), ERROR_NO_UNICODE_TRANSLATION) << reason.message();
        File out(path);
        EXPECT_FALSE(out.open(File::output, File::binary, reason));
        EXPECT_EQ(reason.value(), ERROR_NO_UNICODE_TRANSLATION) << reason.message();
        EXPECT_FALSE(writeWhole(path, "x"));
        EXPECT_FALSE(FileInfo(path).good());
        EXPECT_EQ(FileInfo(path).error().value(), ERROR_NO_UNICODE_TRANSLATION);
        EXPECT_EQ(Directory::removeAll(path).error.value(), ERROR_NO_UNICODE_TRANSLATION);
        EXPECT_TRUE(namesOnDisk(tree.path()).empty()) << "nothing made under another name";
    }
}

TEST(WideNames, ConversionIsStrictBothWays) {
    using FileSys::Platform::toUtf8;
    using FileSys::Platform::toWide;
    // The boundary values are U+007F, U+0080, U+FFFF and U+10FFFF in one text, U+07FF, U+0800 and
    // U+10000 in the next. The empty text must convert too, as a success and not as an error.
    for (const std::string& good :
         {std::string(), e, cjk, emoji, std::string("\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"),
          std::string("\xDF\xBF\xE0\xA0\x80\xF0\x90\x80\x80"),  // each length's first and last
          std::string("\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87")}) {  // Devanagari
        std::wstring wide;
        std::string back;
        // The order matters: toUtf8 reads the `wide` that toWide has just filled, and is skipped
        // if that failed.
        EXPECT_TRUE(toWide(good, wide) && toUtf8(wide, back)) << good;
        EXPECT_EQ(back, good);
    }
    std::wstring wide;
    EXPECT_TRUE(toWide(emoji, wide));
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, added to 0xD800 give 0xD83D; its
    // lower ten, 0x200, added to 0xDC00 give 0xDE00.
    EXPECT_EQ(wide, (std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}));
    EXPECT_TRUE(toWide("\xE0\xA0\x80\xE0\xA4\xA8", wide));
    EXPECT_EQ(wide, (std::wstring{wchar_t(0x0800), wchar_t(0x0928)}));
    // A lone continuation byte, two truncated sequences, three overlong ones, the surrogate
    // U+DFFF, a value past U+10FFFF, a five-byte form, and a lead byte followed by an ordinary
    // character.
    for (const std::string& bad :
         {std::string("\x80"), std::string("\xC3"), std::string("\xE6\x97"), std::string("\xC0\x80"),
          std::string("\xE0\x80\xAF"), std::string("\xF0\x80\x80\x80"), std::string("\xED\xBF\xBF"),
          std::string("\xF4\x90\x80\x80"), std::string("\xF8\x88\x80\x80\x80"), std::string("\xC3\x28")}) {
        // Cleared so that the code checked below comes from this call and isn't left over from the
        // previous round.
        SetLastError(0);
        // The byte goes through unsigned char first, so 0x80 is printed as 128 even where char is
        // signed.
        EXPECT_FALSE(toWide(bad, wide)) << static_cast<unsigned>(static_cast<unsigned char>(bad[0]));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
    std::string text;
    // Surrogates without a partner: a high one at the end, a low one with none before it, and a
    // high one followed by an ordinary letter.
    for (const std::wstring& bad : {std::wstring{wchar_t(0xD800)}, std::wstring{wchar_t(0xDC00), L'a'},
                                    std::wstring{L'a', wchar_t(0xD83D), L'b'}}) {
        SetLastError(0);
        EXPECT_FALSE(toUtf8(bad, text));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
}

TEST(WideNames, DeepTreesAreWalkedReadCopiedRenamedAndRemovedWhole) {
    // The first length is a little past MAX_PATH (260), the second far beyond it.
    for (const std::size_t reach : {300u, 1000u}) {
        TempTree tree;
        const std::string top = tree.path("top");
        // Components of 40 characters, one of them beyond ASCII, to `reach`.
        std::string deep = top;
        std::size_t levels = 0;
        // Each round adds 40 bytes: the separator, 36 letters and one three-byte character. The 1
        // + 8 is the room "\leaf.txt" takes, so the leaf's path reaches `reach`. With a top of 60
        // bytes and a reach of 300, six rounds give a `deep` of 300 and a leaf of 309. `levels`
        // counts the directories below `top` and is used in the totals further down.
        for (; deep.size() + 1 + 8 < reach; ++levels)
            deep += "\\" + std::string(36, 'a' + levels % 26) + cjk.substr(0, 3);
        const std::string leaf = deep + "\\leaf.txt";
        ASSERT_GE(leaf.size(), reach);
        const FileSys::TreeResult made = Directory::createAll(deep);
        ASSERT_TRUE(made.ok()) << reach << ": " << made.error.message() << " at " << made.failedPath;
        EXPECT_TRUE(directoryOnDisk(deep));
        EXPECT_TRUE(Directory::exists(deep));
        {
            File out(leaf);
            std::error_code reason;
            ASSERT_TRUE(out.open(File::output, File::binary, reason)) << reach << ": " << reason.message();
            const std::string content = "leaf";
            out.writeBlock(FileSys::Block(content.data(), content.data() + content.size()));
        }
        EXPECT_EQ(contentOnDisk(leaf), "leaf");
        EXPECT_EQ(readWhole(leaf), "leaf");
        EXPECT_EQ(FileInfo(leaf).size(), 4u);
        EXPECT_EQ(Directory::listFiles(deep, "*.txt"), (StringList{"leaf.txt"}));
        EXPECT_TRUE(File::copy(leaf, deep + "\\copy.txt", true));
        EXPECT_EQ(contentOnDisk(deep + "\\copy.txt"), "leaf");
        EXPECT_TRUE(writeWhole(deep + "\\copy.txt", "saved"));
        EXPECT_EQ(contentOnDisk(deep + "\\copy.txt"), "saved");
        EXPECT_TRUE(File::rename(deep + "\\copy.txt", deep + "\\renamed.txt", true));
        EXPECT_EQ(namesOnDisk(deep), (StringList{"leaf.txt", "renamed.txt"}));

        // The whole tree under another name, walked there.
        const std::string moved = tree.path("moved");
        // Only the top directory is renamed; everything below it comes along and gets a path two
        // bytes longer.
        ASSERT_TRUE(File::rename(top, moved, true));
        // What follows `top` in `deep` starts with the separator, so it can be joined on as it is.
        const std::string movedDeep = moved + deep.substr(top.size());
        OrvelTest::RecordingMgr walk(moved);
        walk.addPattern("*.txt");
        walk.search();
        EXPECT_TRUE(walk.unreadables.empty()) << reach;
        // ASSERT, because back() below needs a list that isn't empty. The one added to `levels` is
        // `moved` itself.
        ASSERT_EQ(walk.dirs.size(), levels + 1) << reach;
        EXPECT_EQ(walk.dirs.back(), movedDeep);
        EXPECT_EQ(sorted(walk.files), (StringList{"leaf.txt", "renamed.txt"}));
        EXPECT_EQ(readWhole(movedDeep + "\\renamed.txt"), "saved");

        const FileSys::TreeResult removed = Directory::removeAll(moved);
        EXPECT_TRUE(removed.ok()) << reach << ": " << removed.error.message() << " at " << removed.failedPath;
        // The directories below `moved`, `moved` itself, and the two files at the bottom.
        EXPECT_EQ(removed.removed, levels + 1 + 2);
        EXPECT_EQ(attributesOnDisk(moved), INVALID_FILE_ATTRIBUTES);
    }
}

TEST(WideNames, PathsBeyondMaxPathTakeTheLongFormOfTheirFullPath) {
    // Windows itself stops a plain path at MAX_PATH (Wine does not).
    using FileSys::Platform::toWidePath;
    const std::string name(100, 'n');
    const std::string deep = "C:\\" + name + "\\" + name + "\\" + name;  // 305 characters
    const std::wstring wideName(100, L'n');
    const std::wstring wideDeep = L"C:\\" + wideName + L"\\" + wideName + L"\\" + wideName;
    struct Case {
        std::string path;
        std::wstring expected;
    };
    TempTree tree;
    // Gives the relative cases a known base. It is declared after `tree` and so ends before it,
    // since Windows won't remove a directory that is a process's current one.
    OrvelTest::CurrentDirectory here(tree.root());
    const std::wstring current = tree.root().wstring();
    for (const Case& c : std::vector<Case>{
             {"C:\\" + name, L"C:\\" + wideName},                              // short: as it is
             {"sub\\x", L"sub\\x"},                                            // relative and short
             {deep, L"\\\\?\\" + wideDeep},                                    // long: the long form
             {"C:/" + name + "/" + name + "/" + name, L"\\\\?\\" + wideDeep},  // its separators made "\\"
             {deep + "\\..\\" + name, L"\\\\?\\" + wideDeep},                  // ".." folded first
             {"\\\\srv\\share\\" + name + "\\" + name + "\\" + name,           // a share's long form
              L"\\\\?\\UNC\\srv\\share\\" + wideName + L"\\" + wideName + L"\\" + wideName},
             {"\\\\.\\" + deep.substr(0, 2) + deep.substr(2), L"\\\\?\\" + wideDeep},  // a device form
             {name + "\\" + name + "\\" + name, L"\\\\?\\" + current + L"\\" + wideName + L"\\" + wideName + L"\\" +
                                                    wideName},              // relative, long once resolved
             {"\\\\?\\" + deep + "\\..", L"\\\\?\\" + wideDeep + L"\\.."},  // verbatim: only converted
         }) {
        std::wstring wide;
        ASSERT_TRUE(toWidePath(c.path.c_str(), wide)) << c.path;
        EXPECT_EQ(wide, c.expected) << c.path;
    }
}

TEST(WideNames, TheSearchRecordCarriesTheShortNameToo) {
    // The system's matcher matches 8.3 short names; the record gives them as
    // the wide search does.
    TempTree tree;
    // The spaces, the length and the four-letter extension all break the 8.3 form, so a volume
    // that makes short names has to make one for this file.
    tree.file(e + " long name.cppx", "x");
    WIN32_FIND_DATAW wide{};
    // The system's own record is the reference. It is filled by the call, so the search can be
    // closed before the record is compared.
    HANDLE search = FindFirstFileW((onDisk(tree.path()) + L"\\*.cppx").c_str(), &wide);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    WIN32_FIND_DATAA narrow{};
    // Qualified, so that the library's function of this name is called and not the system's; its
    // handle goes back to the library's FindClose.
    search = FileSys::Platform::FindFirstFileA((tree.path() + "\\*.cppx").c_str(), &narrow);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FileSys::Platform::FindClose(search);
    EXPECT_EQ(narrow.cFileName, e + " long name.cppx");
    // Where the volume makes no short names both fields are empty, and the comparison still holds.
    EXPECT_EQ(OrvelTest::toUtf8(std::filesystem::path(std::wstring(wide.cAlternateFileName))),
              std::string(narrow.cAlternateFileName));
    EXPECT_EQ(narrow.nFileSizeLow, 1u);
}
