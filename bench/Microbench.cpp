// SPDX-License-Identifier: MIT
// Google Benchmark cases for the text operations: path parts, split and the
// wildcard matcher.
#include <benchmark/benchmark.h>

#include <string>

#include <orvel/filesys/Path.h>
#include "demo/StringUtilities.h"
#include "filesys/platform/Wildcard.h"

namespace {

// Each function times one call per pass of its state loop and hands the result to DoNotOptimize,
// so the compiler cannot drop the work. BENCHMARK registers the function during static
// initialisation, and the main at the end runs what was registered. The four path cases share this
// one constant.
const std::string path = "/usr/lib/x86_64-linux-gnu/perl5/5.36/Module/Build/Platform.Windows.pm";

void pathFileName(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(FileSys::Path::fileName(path, false));
}
BENCHMARK(pathFileName);

void pathExtension(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(FileSys::Path::extension(path));
}
BENCHMARK(pathExtension);

void pathDirectoryPart(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(FileSys::Path::directoryPart(path));
}
BENCHMARK(pathDirectoryPart);

void pathToLower(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(FileSys::Path::toLower(path));
}
BENCHMARK(pathToLower);

void splitWords(benchmark::State& state) {
    // Gives 12 words: neighbouring separators such as the comma and space after "alpha" yield no
    // empty word, and the line feed is kept, so the sixth is "\nzeta".
    const std::string text = "alpha, beta\tgamma  delta,epsilon\r\nzeta eta,theta iota kappa lambda mu";
    for (auto _ : state) benchmark::DoNotOptimize(split(text));
}
BENCHMARK(splitWords);

void matchSuffix(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(FileSys::Platform::wildcardMatch("*.cpp", "DirectoryScanner.cpp"));
}
BENCHMARK(matchSuffix);

void matchEverything(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(FileSys::Platform::wildcardMatch("*.*", "README"));
}
BENCHMARK(matchEverything);

void matchBacktracking(benchmark::State& state) {
    // No 'b' occurs in these 200 characters, so the match must fail, although the pattern's stars
    // can be placed in very many ways first.
    const std::string name(200, 'a');
    for (auto _ : state) benchmark::DoNotOptimize(FileSys::Platform::wildcardMatch("*a*a*a*a*b", name));
}
BENCHMARK(matchBacktracking);

}  // namespace

BENCHMARK_MAIN();
