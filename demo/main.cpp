// SPDX-License-Identifier: MIT
// Shows the search manager at work: the base class with two patterns of its
// own, then a derived class that prints full paths, both on the parent of the
// current directory.
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <system_error>

#include <orvel/filemanager/FileMgr.h>
#include "demo/Titles.h"

int main() {
    // One large buffer for standard output: the C and C++ streams stay
    // synchronised, so hooks that print with printf and std::cout still
    // interleave in order, but the listing goes out in few writes.
    static char outputBuffer[1 << 20];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    title("Orvel - Demonstrating FileMgr", '-');
    putLine();
    title("Base class behavior");
    // The library's own hooks only print: they say so, and the listings are
    // read ahead down the whole tree; nothing else writes to standard output
    // meanwhile, so the walk may hold it for a directory's lines.
    FileManager::FileMgr base("..");
    base.setHooksObserve(true);
    base.setHoldStandardOutput(true);
    base.addPattern("*.h");
    base.addPattern("*.cpp");
    base.search();

    putLine();
    title("Derived class behavior");
    FileManager::AppSpecificFileMgr derived("..");
    derived.setHooksObserve(true);
    derived.setHoldStandardOutput(true);
    derived.search();
    std::cout << "\n\n";

    // A listing that did not reach its reader is a failed run, not a success;
    // the system's reason is that of the write that failed.
    errno = 0;
    if (!std::cout.flush() || std::fflush(stdout) != 0) {
        const int reason = errno;
        std::cerr << "orvel-demo: could not write to standard output"
                  << (reason != 0 ? ": " + std::generic_category().message(reason) : std::string()) << '\n';
        return 1;
    }
    // So is one that left out a directory it could not list (each was named
    // on standard error as it was met), as find says so by its status.
    return base.unlistedCount() + derived.unlistedCount() == 0 ? 0 : 1;
}
