// SPDX-License-Identifier: MIT
// Reading and writing named files by lines and blocks, and the messages of misuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <orvel/filesys/File.h>
#include "support/TempTree.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#endif

using FileSys::Block;
using FileSys::File;
using OrvelTest::contentOf;
using OrvelTest::TempTree;
namespace fs = std::filesystem;

namespace {

// The message `action` throws, or "" when it throws nothing.
std::string messageOf(const std::function<void()>& action) {
    // Only std::runtime_error is caught, so an exception of another type leaves the helper and
    // fails the test instead of being compared as text. The message is copied into the returned
    // string before the exception object goes away.
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

// The length comes from the string and not from a terminator, so NUL bytes inside count. Callers
// that pass a temporary use the block within the same full expression, while the bytes it was
// built from still exist.
Block blockOf(const std::string& bytes) { return Block(bytes.data(), bytes.data() + bytes.size()); }

// Builds the string from pointer and size, so a block holding NUL bytes compares in full.
std::string textOf(const Block& block) { return std::string(block.data(), block.size()); }

}  // namespace

// Runs a table of wrong uses, each on its own File. A case opens the file in some way, does one
// action and compares the message, and the message that wins shows the order of the checks. For
// example, "out only, read block" has the matching kind, binary, yet reports the missing input
// stream.
TEST(FileMisuse, EachCaseRaisesItsMessageStreamFirstThenKindThenDirection) {
    TempTree tree;
    tree.file("in.txt", "line\n");
    struct Case {
        const char* what;
        std::function<void(File&)> setUp;
        std::function<void(File&)> action;
        const char* message;
    };
    // The set-ups' opens may fail (the missing file): each case judges its action alone.
    auto openAs = [](File::FileDirection d, File::FileType t) { return [=](File& f) { (void)f.open(d, t); }; };
    auto readLine = [](File& f) { f.readLine(); };
    auto readBlock = [](File& f) { f.readBlock(1); };
    auto writeLine = [](File& f) { f.writeLine("x", true); };
    auto writeBlock = [](File& f) { f.writeBlock(blockOf("x")); };
    // The cases with two opens have both streams open, so the stream check passes and the latest
    // open decides the rest. After binary input then text output, reading a block fails on the
    // kind, now text, while reading a line passes the kind and fails on the direction.
    const Case cases[] = {
        {"new, read line", [](File&) {}, readLine, "input stream not open"},
        {"new, read block 0", [](File&) {}, [](File& f) { f.readBlock(0); }, "input stream not open"},
        {"new, write line", [](File&) {}, writeLine, "output stream not open"},
        {"new, write block", [](File&) {}, writeBlock, "output stream not open"},
        {"text in, read block", openAs(File::input, File::text), readBlock, "reading binary from text file"},
        {"binary in, read line", openAs(File::input, File::binary), readLine, "getting text line from binary file"},
        {"text out, write block", openAs(File::output, File::text), writeBlock, "writing binary to text file"},
        {"binary out, write line", openAs(File::output, File::binary), writeLine, "writing text line to binary file"},
        {"out only, read block", openAs(File::output, File::binary), readBlock, "input stream not open"},
        {"in only, write line", openAs(File::input, File::text), writeLine, "output stream not open"},
        {"binary in then text out, read block",
         [](File& f) { (void)f.open(File::input, File::binary), (void)f.open(File::output, File::text); }, readBlock,
         "reading binary from text file"},
        {"binary in then text out, read line",
         [](File& f) { (void)f.open(File::input, File::binary), (void)f.open(File::output, File::text); }, readLine,
         "reading output file"},
        {"text out then text in, write line",
         [](File& f) { (void)f.open(File::output, File::text), (void)f.open(File::input, File::text); }, writeLine,
         "writing input file"},
        {"text out then binary in, write line",
         [](File& f) { (void)f.open(File::output, File::text), (void)f.open(File::input, File::binary); }, writeLine,
         "writing text line to binary file"},
        {"missing file, read line", openAs(File::input, File::text), readLine, "input stream not open"},
    };
    for (const auto& c : cases) {
        // Searching backwards from position 0 can match only at the start, so this is a "starts
        // with" test. A case whose description begins with "missing" gets a path where no file is
        // created.
        const bool missing = std::string(c.what).rfind("missing", 0) == 0;
        File file(missing ? tree.path("missing.txt") : tree.path(std::string("f-") + c.what));
        // The file has to exist before the set-up runs, or the input opens would fail and each
        // such case would report a closed stream. The description doubles as the file name, which
        // keeps the cases apart in the one tree.
        if (!missing) tree.file(std::string("f-") + c.what, "line\n");
        c.setUp(file);
        EXPECT_EQ(messageOf([&] { c.action(file); }), c.message) << c.what;
    }
}

TEST(FileOpen, AnswersForThisOpeningAndIsGoodDoesNotLatch) {
    TempTree tree;
    tree.file("exists.txt", "a\n");
    File file(tree.path("exists.txt"));
    // A File that was given a name but not opened is not good, even though the file exists.
    EXPECT_FALSE(file.isGood());
    EXPECT_TRUE(file.open(File::input, File::text));
    EXPECT_TRUE(file.isGood());

    File missing(tree.path("missing.txt"));
    EXPECT_FALSE(missing.open(File::input, File::text));
    EXPECT_FALSE(missing.isGood());
    EXPECT_EQ(messageOf([&] { missing.readLine(); }), "input stream not open");
    // The same object is used again once the file appears: the failed open must leave nothing
    // behind that spoils the next one.
    tree.file("missing.txt", "now here\n");
    EXPECT_TRUE(missing.open(File::input, File::text));
    EXPECT_TRUE(missing.isGood());
    EXPECT_EQ(missing.readLine(), "now here");

    // The end of the file makes the stream not good; clear makes it good again.
    EXPECT_EQ(missing.readLine(), "");
    // Reading "now here" consumed its line feed and left the stream good. The next read finds no
    // characters, returns an empty line instead of raising, and only then does the state change.
    EXPECT_FALSE(missing.isGood());
    missing.clear();
    EXPECT_TRUE(missing.isGood());
}

TEST(FileOpen, OutputTruncatesAtOnceAndCannotOpenADirectory) {
    TempTree tree;
    tree.file("old.txt", "previous content");
    File file(tree.path("old.txt"));
    ASSERT_TRUE(file.open(File::output, File::text));
    // Looked at while the File is still open and before any write: opening alone has to empty the
    // old content.
    EXPECT_EQ(contentOf(tree.root() / "old.txt"), "");
    tree.dir("dir");
    File directory(tree.path("dir"));
    EXPECT_FALSE(directory.open(File::output, File::binary));
    EXPECT_EQ(messageOf([&] { directory.writeBlock(blockOf("x")); }), "output stream not open");
}

TEST(FileOpen, ADirectoryIsNotAnInputFile) {
    TempTree tree;
    tree.dir("dir");
    File directory(tree.path("dir"));
    // POSIX systems let a directory be opened for reading and fail only at the read, so a plain
    // open that succeeds is not proof enough. The refusal has to come from open itself.
    EXPECT_FALSE(directory.open(File::input, File::text));
    EXPECT_FALSE(directory.isGood());
    EXPECT_EQ(messageOf([&] { directory.readLine(); }), "input stream not open");
}

TEST(FileOpen, AFailedLaterOpenMakesIsGoodFalse) {
    TempTree tree;
    tree.file("in.txt", "line\n");
    tree.dir("dir");
    File file(tree.path("in.txt"));
    ASSERT_TRUE(file.open(File::input, File::text));
    ASSERT_TRUE(file.isGood());
    // Then the name becomes a directory, which can't be opened for output.
    // (Windows won't remove an open file; Wine, as root, writes read-only ones.)
    if (OrvelTest::onWindows) GTEST_SKIP() << "an open file can't be replaced here";
    // The input stream opened above still refers to the removed file, so it gives no reason for
    // isGood to turn false. The change must come from the failed output open.
    fs::remove(tree.root() / "in.txt");
    fs::create_directory(tree.root() / "in.txt");
    EXPECT_FALSE(file.open(File::output, File::text));
    EXPECT_FALSE(file.isGood());
}

TEST(FileOpen, AFileMovesWithItsStreams) {
    TempTree tree;
    tree.file("in.txt", "first\nsecond\n");
    std::vector<File> files;
    files.emplace_back(tree.path("in.txt"));
    ASSERT_TRUE(files.back().open(File::input, File::text));
    EXPECT_EQ(files.back().readLine(), "first");
    // Growing to eleven elements makes the vector relocate the first File while its stream is part
    // way through the text. Reading "second" next shows that the position moved along with it.
    for (int i = 0; i < 10; ++i) files.emplace_back(tree.path("other.txt"));  // the vector reallocates
    EXPECT_EQ(files.front().readLine(), "second");
    File moved = std::move(files.front());
    EXPECT_EQ(moved.readLine(), "");
    // Deliberately uses the moved-from object: it must report a closed stream and not share the
    // one now owned by `moved`.
    EXPECT_EQ(messageOf([&] { files.front().readLine(); }), "input stream not open");
}

TEST(FileOpen, ANameHoldingANulNamesNothing) {
    TempTree tree;
    tree.file("victim", "precious");
    // The explicit length 5 keeps the NUL, where a plain literal would end at it. System calls
    // taking C strings would see only the part before it, the path of "victim", so a name passed
    // on unchecked would act on that file.
    const std::string withNul = tree.path("victim") + std::string("\0.new", 5);
    File output(withNul);
    EXPECT_FALSE(output.open(File::output, File::text));
    File input(withNul);
    EXPECT_FALSE(input.open(File::input, File::text));
    // An output open that got as far as the system would have truncated "victim" by now.
    EXPECT_EQ(contentOf(tree.root() / "victim"), "precious");
    EXPECT_FALSE(File::exists(withNul));
    EXPECT_FALSE(File::remove(tree.path("victim") + std::string("\0.tmp", 5)));
    // The bad name is tried as source and then as destination. Cut at the NUL, the first would
    // create "copy" and the second would aim at "victim" itself.
    EXPECT_FALSE(File::copy(withNul, tree.path("copy"), false));
    EXPECT_FALSE(File::copy(tree.path("victim"), withNul, false));
    EXPECT_EQ(contentOf(tree.root() / "victim"), "precious");
    EXPECT_FALSE(fs::exists(tree.root() / "copy"));
}

TEST(FileBlocks, ReadsShortAtTheEndThenRaises) {
    TempTree tree;
    struct Case {
        std::size_t fileSize;
        std::vector<std::size_t> counts;
    };
    // Ten bytes in fours give 4, 4 and 2. Eight bytes give 4, 4 and then an empty block, because
    // the second read is filled exactly and does not yet meet the end. In both cases it is the
    // read after the short one that raises.
    const Case cases[] = {{10, {4, 4, 2}}, {8, {4, 4, 0}}};
    for (const auto& c : cases) {
        tree.file("data.bin", std::string("0123456789").substr(0, c.fileSize));
        File file(tree.path("data.bin"));
        ASSERT_TRUE(file.open(File::input, File::binary));
        // Asking for nothing on an open file gives an empty block and must not disturb the stream,
        // since the reads below start from the first byte.
        EXPECT_EQ(file.readBlock(0).size(), 0u);
        std::string got;
        for (const std::size_t expected : c.counts) {
            const Block block = file.readBlock(4);
            EXPECT_EQ(block.size(), expected) << c.fileSize;
            got += textOf(block);
        }
        EXPECT_EQ(got, std::string("0123456789").substr(0, c.fileSize));
        EXPECT_EQ(messageOf([&] { file.readBlock(4); }), "input stream not open") << c.fileSize;
    }
}

TEST(FileBlocks, LargeBlocksRoundTripEveryByte) {
    TempTree tree;
    std::string bytes;
    // As 7 is odd, the pattern runs through all 256 byte values before it repeats. The extra 17
    // bytes keep the size off a round multiple of a power of two, so the last piece of a buffered
    // copy is a partial one.
    for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) bytes += static_cast<char>((i * 7) & 0xFF);
    {
        // The inner scope destroys the writer, which puts the remaining bytes on disk before the
        // file is compared and read back.
        File out(tree.path("big.bin"));
        ASSERT_TRUE(out.open(File::output, File::binary));
        out.writeBlock(blockOf(bytes));
        // These are bytes that a text stream may alter or, on Windows, take as the end of the
        // file. Binary output and input must carry them unchanged.
        out.writeBlock(blockOf(std::string("\r\n\0\x1A", 4)));
    }
    EXPECT_EQ(contentOf(tree.root() / "big.bin"), bytes + std::string("\r\n\0\x1A", 4));
    File in(tree.path("big.bin"));
    ASSERT_TRUE(in.open(File::input, File::binary));
    // The count is an upper bound: 1 TiB is asked for and 3,145,749 bytes come back. A read that
    // first reserved the whole count would be likely to fail here.
    EXPECT_EQ(textOf(in.readBlock(std::size_t{1} << 40)), bytes + std::string("\r\n\0\x1A", 4));
}

TEST(FileBlocks, BytesReachTheDiskOnFlushCloseOrDestruction) {
    TempTree tree;
    const std::string target = tree.path("out.bin");
    // Each round opens the same path anew, which empties it, so the word found belongs to this
    // round.
    for (const char* how : {"flush", "close", "destroy"}) {
        auto file = std::make_unique<File>(target);
        ASSERT_TRUE(file->open(File::output, File::binary));
        file->writeBlock(blockOf(how));
        if (std::string(how) == "flush") file->flush();
        if (std::string(how) == "close") file->close();
        if (std::string(how) == "destroy") file.reset();
        // For "flush" and "close" the File object still exists here, so its destructor cannot be
        // what wrote the bytes.
        EXPECT_EQ(contentOf(target), how);
    }
}

TEST(FileBlocks, ReopeningForOutputWritesOutTheFirstStreamThenTruncates) {
    TempTree tree;
    File file(tree.path("twice.bin"));
    ASSERT_TRUE(file.open(File::output, File::binary));
    file.writeBlock(blockOf("first"));
    // "first" may still be buffered at this point. It has to go out before the truncation; written
    // later, it would turn up in the file that was just emptied.
    ASSERT_TRUE(file.open(File::output, File::binary));
    EXPECT_EQ(contentOf(tree.root() / "twice.bin"), "");
    file.writeBlock(blockOf("second"));
    file.close();
    EXPECT_EQ(contentOf(tree.root() / "twice.bin"), "second");
}

TEST(FileLines, ReadsBoundedLines) {
    TempTree tree;
    const std::string line254(254, 'a');
    const std::string line300 = std::string(254, 'b') + std::string(46, 'c');
    // The lines probe the bound of 254 characters: an empty one, one that fits exactly, one of
    // 300, one with a NUL inside, and a last one without a line feed.
    tree.file("lines.txt", "\n" + line254 + "\n" + line300 + "\n" + std::string("be\0fore", 7) + "\nlast");
    File file(tree.path("lines.txt"));
    ASSERT_TRUE(file.open(File::input, File::text));
    EXPECT_EQ(file.readLine(), "");
    EXPECT_TRUE(file.isGood());
    EXPECT_EQ(file.readLine(), line254);
    EXPECT_TRUE(file.isGood());
    // The long line comes back as its first 254 characters and leaves the stream not good, so the
    // next read raises. After clear, reading goes on where it stopped and gives the other 46.
    EXPECT_EQ(file.readLine(), std::string(254, 'b'));
    EXPECT_EQ(messageOf([&] { file.readLine(); }), "input stream not open");
    file.clear();
    EXPECT_EQ(file.readLine(), std::string(46, 'c'));
    // The line is cut at its NUL, yet it is consumed to its line feed: the following read gives
    // "last", not "fore".
    EXPECT_EQ(file.readLine(), "be");
    EXPECT_EQ(file.readLine(), "last");
    EXPECT_EQ(messageOf([&] { file.readLine(); }), "input stream not open");
}

TEST(FileLines, TheEndOfAFileWithAFinalLineFeed) {
    TempTree tree;
    tree.file("two.txt", "a\nb\n");
    File file(tree.path("two.txt"));
    ASSERT_TRUE(file.open(File::input, File::text));
    EXPECT_EQ(file.readLine(), "a");
    EXPECT_EQ(file.readLine(), "b");
    // The final line feed gives one more, empty line before reading raises. In a file that ends
    // without one, the last text itself meets the end and the read after it raises.
    EXPECT_EQ(file.readLine(), "");
    EXPECT_EQ(messageOf([&] { file.readLine(); }), "input stream not open");
}

TEST(FileLines, WrittenLinesAreOnDiskAtOnce) {
    TempTree tree;
    File file(tree.path("out.txt"));
    ASSERT_TRUE(file.open(File::output, File::text));
    const std::string eol = OrvelTest::textLineEnd();
    file.writeLine("", true);
    EXPECT_EQ(contentOf(tree.root() / "out.txt"), eol);
    // Text without a line end must reach the disk at once too, so writing out cannot depend on the
    // line end.
    file.writeLine("no end", false);
    EXPECT_EQ(contentOf(tree.root() / "out.txt"), eol + "no end");
    // The nine bytes are five, the NUL and three more. Unlike reading, writing takes the string's
    // full length and keeps what follows the NUL.
    file.writeLine(std::string(" with\0nul", 9), true);
    EXPECT_EQ(contentOf(tree.root() / "out.txt"), eol + "no end" + std::string(" with\0nul", 9) + eol);
}

TEST(FileClose, ClosedStreamsPassTheStreamTestOnce) {
    TempTree tree;
    tree.file("in.txt", "line\n");
    File reader(tree.path("in.txt"));
    ASSERT_TRUE(reader.open(File::input, File::text));
    reader.close();
    // The first read after close still passes the stream check, finds nothing and returns an empty
    // line. That failed attempt is what makes the second read raise.
    EXPECT_EQ(reader.readLine(), "");
    EXPECT_EQ(messageOf([&] { reader.readLine(); }), "input stream not open");

    File writer(tree.path("out.txt"));
    ASSERT_TRUE(writer.open(File::output, File::text));
    writer.close();
    // As with reading, the first write after close raises nothing and its text is dropped, which
    // the empty file below confirms. Only the second write is refused.
    EXPECT_EQ(messageOf([&] { writer.writeLine("x", false); }), "");
    EXPECT_EQ(messageOf([&] { writer.writeLine("x", false); }), "output stream not open");
    EXPECT_EQ(contentOf(tree.root() / "out.txt"), "");
    // Closed, it can be opened again.
    ASSERT_TRUE(writer.open(File::output, File::text));
    writer.writeLine("again", true);
    EXPECT_EQ(contentOf(tree.root() / "out.txt"), "again" + OrvelTest::textLineEnd());
}

TEST(FileClose, AFileThatDidNotOpenClosesAsFailedEveryTime) {
    TempTree tree;
    File reader(tree.path("missing.txt"));
    EXPECT_FALSE(reader.open(File::input, File::text));
    std::error_code reason;
    // Closing a reader that did not open counts as success, as no output could be lost, but it
    // does not make the File good.
    EXPECT_TRUE(reader.close(reason)) << "nothing was written: " << reason.message();
    EXPECT_FALSE(reader.isGood());
    File writer(tree.path("missing/out.txt"));
    EXPECT_FALSE(writer.open(File::output, File::text));
    // A failed output open is remembered: the first close must not use up the failure and let a
    // second one report success.
    for (int time = 0; time < 2; ++time) {
        EXPECT_FALSE(writer.close(reason)) << time;
        EXPECT_FALSE(writer.isGood()) << time;
    }
    EXPECT_FALSE(fs::exists(tree.root() / "missing"));
}

TEST(FileClose, ACloseThatWorkedSaysSoForEitherKindOfOutput) {
    for (const File::FileType type : {File::text, File::binary}) {
        TempTree tree;
        File writer(tree.path("out"));
        std::error_code reason;
        ASSERT_TRUE(writer.open(File::output, type, reason)) << reason.message();
        if (type == File::text) {
            writer.writeLine("line", false);
        } else {
            const std::string line = "line";
            writer.writeBlock(FileSys::Block(line.data(), line.data() + line.size()));
        }
        // Starts `reason` off as an error, so the check below proves that a successful close
        // resets it instead of leaving it alone.
        reason = std::make_error_code(std::errc::io_error);
        EXPECT_TRUE(writer.close(reason)) << type << ": " << reason.message();
        EXPECT_FALSE(reason) << type;
        EXPECT_TRUE(writer.close(reason)) << type;  // and again, closed already
        EXPECT_EQ(contentOf(tree.root() / "out"), "line") << type;
    }
}

#ifndef _WIN32
namespace {

// How the disk fills: a private 64 KiB tmpfs holding a 32 KiB file that the
// writer removes once it failed (so that space is free again), or a file-size
// limit of 32 KiB.
enum class Limit { smallDisk, fileSize };
// Lies outside the codes 0 to 9 that fillAndClose returns for its checks, so "could not set up" is
// not mistaken for a failure.
constexpr int cannotLimit = 77;

// In a child, fills `directory` through a File opened to replace or plainly,
// and tells what went wrong as its exit status (0: all as it should be).
int fillAndClose(const std::string& directory, Limit limit, bool replacing, File::FileType type) {
    const std::string path = directory + "/data";
    const std::error_code expected(limit == Limit::smallDisk ? ENOSPC : EFBIG, std::system_category());
    if (limit == Limit::smallDisk) {
        // The order matters: first a mount namespace of its own, then private propagation for the
        // whole tree, and only then the tmpfs. Without the first two steps the mount could show up
        // outside the child.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("orvel-test", directory.c_str(), "tmpfs", 0, "size=64k") != 0) {
            return cannotLimit;
        }
        // The temporary stream is closed at the end of the statement, so the 32 KiB are taken
        // before the writer starts.
        std::ofstream(directory + "/ballast", std::ios::binary) << std::string(32 * 1024, 'b');
    } else {
        // By default this signal ends a process that writes past its size limit. Ignored, the
        // write fails with EFBIG instead, which is the reason expected above.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small{32 * 1024, 32 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) return cannotLimit;
    }
    std::ofstream(path, std::ios::binary) << "old";
    try {
        File file(path);
        std::error_code reason;
        const bool opened = replacing ? file.openToReplace(type, reason) : file.open(File::output, type, reason);
        if (!opened) return 1;
        const std::string line(99, 'x');
        const auto write = [&](const std::string& bytes) {
            if (type == File::text) {
                file.writeLine(bytes);
            } else {
                file.writeBlock(Block(bytes.data(), bytes.data() + bytes.size()));
            }
        };
        // Lines add at least one end character to the 99, giving 200,000 bytes or more, and blocks
        // give 198,000. Both are well past either limit. The calls after the failure must not
        // raise, as an exception ends in status 7.
        for (int i = 0; i < 2000; ++i) write(line);  // 200 KB
        if (file.isGood()) return 2;
        // Room again; yet nothing more is written, also after `clear`.
        std::remove((directory + "/ballast").c_str());
        // Clear resets an ended or cut-off read, but it must not revive output that has lost
        // bytes: the File has to stay not good even though there is space now.
        file.clear();
        write("after the failure");
        if (file.isGood()) return 3;
        // Both closes must fail with the first failure's reason. A wrong reason gives 5 in the
        // first round and 6 in the second.
        for (int round = 0; round < 2; ++round) {
            if (file.close(reason)) return 4;
            if (reason != expected) return 5 + round;
        }
    } catch (const std::exception&) {
        return 7;
    }
    // The File was destroyed at the end of the try block, so this also sees anything its
    // destructor did. A replacing writer must have left "old" in place, while a plain one may
    // leave part of its lines but not the late text.
    const std::string left = contentOf(path);
    if (replacing && left != "old") return 8;
    if (left.find("after") != std::string::npos) return 9;
    return 0;
}

}  // namespace

TEST(FileFailure, AFailedWriteIsAResultWithTheSystemsReasonAndNothingAfterItIsWritten) {
    int limited = 0;
    for (const Limit limit : {Limit::smallDisk, Limit::fileSize}) {
        // The size limit needs no such rights, so an ordinary user still runs half of the
        // combinations.
        if (limit == Limit::smallDisk && geteuid() != 0) continue;  // mounting needs root
        for (const bool replacing : {true, false}) {
            for (const File::FileType type : {File::text, File::binary}) {
                TempTree tree;
                tree.dir("disk");
                const std::string what = std::string(limit == Limit::smallDisk ? "full disk, " : "size limit, ") +
                                         (replacing ? "replacing, " : "plain, ") +
                                         (type == File::text ? "lines" : "blocks");
                // The limits, the ignored signal and the mount namespace belong to the whole
                // process and would affect later tests, so each combination gets a child that
                // takes them along when it ends.
                const int status = OrvelTest::inChildWithin(
                    30, [&] { return fillAndClose(tree.path("disk"), limit, replacing, type); });
                if (status == cannotLimit) continue;  // not here (a container that mounts nothing, say)
                ++limited;
                EXPECT_EQ(status, 0) << what;
            }
        }
    }
    if (limited == 0) GTEST_SKIP() << "this machine cannot limit a file's room";
}

TEST(FileOpen, AnOpenFileIsNotHandedToAProgramThisOneStarts) {
    if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc here";
    TempTree tree;
    tree.file("in.txt", "line\n");
    for (const File::FileDirection direction : {File::input, File::output}) {
        File file(tree.path(direction == File::input ? "in.txt" : "out.txt"));
        ASSERT_TRUE(file.open(direction, File::text));
        const fs::path target = tree.root() / (direction == File::input ? "in.txt" : "out.txt");
        int found = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            // The link gives the resolved path, so the match needs tree.root() to contain no
            // symbolic links. A descriptor whose link cannot be read yields an empty path and is
            // passed over.
            if (fs::read_symlink(entry.path(), error) != target) continue;
            ++found;
            // The entry's name is the descriptor number. Its close-on-exec flag makes the system
            // close it when the process starts another program.
            const int flags = fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
            EXPECT_NE(flags & FD_CLOEXEC, 0) << direction;
        }
        // Guards the loop against passing without having checked anything, and against a second
        // descriptor left open on the same file.
        EXPECT_EQ(found, 1) << direction;
    }
}
#endif
