#!/usr/bin/env bash
# Proves that a project outside this tree can use Orvel: installs a build into
# a temporary prefix and checks what landed there, builds the examples against
# it with find_package(orvel) and runs one, builds a consumer with names that
# clash with the system's (MAX_PATH, TRUE, DELETE, ERROR, DeleteFile) in C++20
# against every public header, builds a program with pkg-config, uses the
# build folder itself as a package, and takes the source tree in with
# add_subdirectory.
# Usage: package-check.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
# Headers only under include/orvel; no platform header, none of the demo's.
[ -d "$prefix/include/orvel/filesys" ] && [ -f "$prefix/include/orvel/filemanager/FileMgr.h" ]
[ ! -e "$prefix/include/filesys" ] && [ ! -e "$prefix/include/demo" ] && [ ! -e "$prefix/include/orvel/demo" ]
[ ! -e "$prefix/include/orvel/filesys/platform" ]
# A header only the libraries use is not installed.
[ ! -e "$prefix/include/orvel/filesys/Machine.h" ] ||
  { echo "package-check: Machine.h, which only the libraries use, is installed" >&2; exit 1; }
# Nor the open directory the descent holds, nor the engine that holds it:
# neither is shipped, and no installed header includes them.
[ ! -e "$prefix/include/orvel/filesys/OpenDirectory.h" ] && [ ! -e "$prefix/include/orvel/filesys/detail" ] ||
  { echo "package-check: OpenDirectory.h or detail/, which only the libraries use, is installed" >&2; exit 1; }
if grep -rnE '#include *[<"].*(OpenDirectory\.h|/detail/)' "$prefix/include"; then
  echo "package-check: an installed header includes OpenDirectory.h or a detail header" >&2
  exit 1
fi
major=$(sed -n 's/^project(orvel VERSION \([0-9]*\)\..*/\1/p' CMakeLists.txt)
if ! find "$prefix" -name 'liborvel_filesys*.a' | grep -q .; then
  shared=$(find "$prefix" -name 'liborvel_filesys*.so.*' | head -n 1)
  objdump -p "$shared" | grep -q "SONAME *liborvel_filesys\\(d\\)\\?\\.so\\.$major\$"
  echo "package-check: shared install, SONAME $(objdump -p "$shared" | awk '/SONAME/ {print $2}')"
fi
# Each installed header stands alone with <prefix>/include as the only folder
# on the path: the headers reach each other as <orvel/...>.
if find "$prefix" -name 'liborvel_filesys*.a' | grep -q .; then
  static=(-DORVEL_FILESYS_STATIC_DEFINE -DORVEL_FILEMANAGER_STATIC_DEFINE)
else
  static=()
fi
while read -r header; do
  echo "#include <${header#"$prefix/include/"}>" >"$work/alone.cpp"
  if ! c++ -std=c++17 -fsyntax-only -Wall -Wextra -Werror "${static[@]}" -I "$prefix/include" "$work/alone.cpp" \
       2>"$work/alone.log"; then
    cat "$work/alone.log" >&2
    echo "package-check: ${header#"$prefix/include/"} needs more than $prefix/include on the path" >&2
    exit 1
  fi
done < <(find "$prefix/include/orvel" -name '*.h' | sort)
echo "package-check: every installed header builds with <prefix>/include alone"
# The calls whose result says whether anything happened warn when it is dropped.
for call in 'file.open()' 'file.open(FileSys::File::output, FileSys::File::text, reason)' \
            'file.openToReplace(FileSys::File::text, reason)' 'file.close(reason)'; do
  printf '#include <orvel/filesys/File.h>\nvoid f(FileSys::File& file, std::error_code& reason) {\n    (void)reason;\n    %s;\n}\n' \
    "$call" >"$work/dropped.cpp"
  sed "s/^    $call;/    (void)$call;/" "$work/dropped.cpp" >"$work/kept.cpp"
  c++ -std=c++17 -fsyntax-only -Werror=unused-result "${static[@]}" -I "$prefix/include" "$work/kept.cpp"
  if c++ -std=c++17 -fsyntax-only -Werror=unused-result "${static[@]}" -I "$prefix/include" "$work/dropped.cpp" \
       2>/dev/null; then
    echo "package-check: dropping the result of $call gives no warning" >&2
    exit 1
  fi
done
echo "package-check: a dropped result of File::open, openToReplace or close(reason) is warned of"
# The installed demo starts from the prefix as it is, with no library path set.
if [ -x "$prefix/bin/orvel-demo" ]; then
  mkdir -p "$work/run/here"
  (cd "$work/run/here" && env -u LD_LIBRARY_PATH "$prefix/bin/orvel-demo" >/dev/null)
  echo "package-check: the installed demo starts"
fi

cmake -S examples -B "$work/examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/examples" >/dev/null
"$work/examples/total-size" examples "*.cpp"

mkdir -p "$work/consumer"
cat > "$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.14)
project(consumer LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(orvel @MAJOR@.0 CONFIG REQUIRED COMPONENTS filesys filemanager)
add_library(filesys INTERFACE)  # a target of the consumer's own by that name
add_executable(consumer main.cpp)
target_compile_options(consumer PRIVATE -Wall -Wextra -Werror)
target_link_libraries(consumer PRIVATE orvel::filemanager orvel::filesys)
CMAKE
sed -i "s/@MAJOR@/$major/" "$work/consumer/CMakeLists.txt"
cat > "$work/consumer/main.cpp" <<'CPP'
// Names that the system's headers would take from a consumer.
#define MAX_PATH 4096
#define TRUE 1
enum class Outcome { DELETE, ERROR };
struct Store {
    bool DeleteFile(const char*) { return true; }
};
#include <orvel/filemanager/FileMgr.h>
#include <orvel/filesys/Block.h>
#include <orvel/filesys/Directory.h>
#include <orvel/filesys/DirectoryIdentity.h>
#include <orvel/filesys/DirectoryListing.h>
#include <orvel/filesys/EntryKind.h>
#include <orvel/filesys/File.h>
#include <orvel/filesys/FileInfo.h>
#include <orvel/filesys/FilesystemPath.h>
#include <orvel/filesys/FindRecord.h>
#include <orvel/filesys/Path.h>
#include <orvel/filesys/StringList.h>
#include <iostream>
#include <vector>
int main() {
    std::vector<FileSys::File> files;
    files.emplace_back("a.txt");
    Store store;
    const bool deleted = store.DeleteFile("x");
    std::cout << FileSys::Path::extension(FileSys::fromFilesystemPath(FileSys::toFilesystemPath("Hello.TXT"))) << ' '
              << (MAX_PATH + TRUE) << ' ' << deleted << ' '
              << static_cast<int>(Outcome::ERROR) << ' ' << FileSys::FileInfo(".").isDirectory() << '\n';
}
CPP
cmake -S "$work/consumer" -B "$work/consumer/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer/build" >/dev/null

# What the package refuses, clearly: another major version, a component it does not have.
for ask in "$((major - 1)).0" "$major.0 REQUIRED COMPONENTS filesys nosuch"; do
  mkdir -p "$work/refused"
  printf 'cmake_minimum_required(VERSION 3.14)\nproject(refused LANGUAGES CXX)\nfind_package(orvel %s)\nif(NOT orvel_FOUND)\n  message(FATAL_ERROR "orvel not found")\nendif()\n' "$ask" \
    > "$work/refused/CMakeLists.txt"
  if cmake -S "$work/refused" -B "$work/refused/build-$RANDOM" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/refused.log" 2>&1; then
    echo "package-check: find_package(orvel $ask) was not refused" >&2
    exit 1
  fi
  case "$ask" in *nosuch*)
    if ! tr -s ' \n' ' ' <"$work/refused.log" | grep -q 'has no component nosuch (its components: filesys, filemanager)'; then
      cat "$work/refused.log" >&2
      echo "package-check: the failure does not name the missing component" >&2
      exit 1
    fi ;;
  esac
done
echo "package-check: another major version and a missing component are refused"

# Where the CMake package goes is the packager's to set.
cmake -S . -B "$work/elsewhere" -G Ninja -DORVEL_BUILD_TESTS=OFF -DORVEL_BUILD_DEMO=OFF -DORVEL_BUILD_EXAMPLES=OFF \
  -DORVEL_CMAKE_DIR=share/orvel-package >/dev/null
grep -q '/share/orvel-package' "$work/elsewhere/cmake_install.cmake" ||
  { echo "package-check: -DORVEL_CMAKE_DIR is not where the package goes" >&2; exit 1; }
echo "package-check: -DORVEL_CMAKE_DIR places the package"
[ "$("$work/consumer/build/consumer")" = "txt 4097 1 1 1" ]

cat > "$work/hello.cpp" <<'CPP'
#include <iostream>
#include <orvel/filesys/Path.h>
#include <orvel/filesys/File.h>
int main() { std::cout << FileSys::Path::extension("Hello.TXT") << '\n'; }
CPP
# orvel.pc lies wherever CMAKE_INSTALL_LIBDIR put it (lib, lib64, lib/<multiarch>).
pcdir=$(dirname "$(find "$prefix" -name orvel.pc | head -n 1)")
libdir=$(dirname "$pcdir")
# shellcheck disable=SC2046
c++ -std=c++17 "$work/hello.cpp" -o "$work/hello" $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs orvel) \
  -Wl,-rpath,"$libdir"
[ "$("$work/hello")" = txt ]
# The older include form, without the prefix, went with version 3: no bare
# filesys/ folder is on a consumer's path to clash with one of its own.
printf '#include "filesys/File.h"\nint main() {}\n' >"$work/older.cpp"
# shellcheck disable=SC2046
if c++ -std=c++17 -fsyntax-only "$work/older.cpp" $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags orvel) 2>/dev/null; then
  echo "package-check: the installed package still reaches \"filesys/File.h\"" >&2
  exit 1
fi
# A static build's users compile without the import declarations a shared one needs.
cflags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags orvel)
if find "$prefix" -name 'liborvel_filesys*.a' | grep -q .; then
  case "$cflags" in *-DORVEL_FILESYS_STATIC_DEFINE*-DORVEL_FILEMANAGER_STATIC_DEFINE*) ;;
    *) echo "package-check: orvel.pc of a static build lacks the static defines: $cflags" >&2; exit 1 ;;
  esac
else
  case "$cflags" in *STATIC_DEFINE*) echo "package-check: orvel.pc of a shared build has static defines" >&2; exit 1 ;; esac
fi

# The build folder is a package too.
cmake -S examples -B "$work/from-build" -G Ninja -Dorvel_DIR="$build" >/dev/null
cmake --build "$work/from-build" >/dev/null

# Builds the consumer project in $work/NAME (its CMakeLists.txt written) around
# hello.cpp, and runs it.
consumer() {
  cp "$work/hello.cpp" "$work/$1/main.cpp"
  cmake -S "$work/$1" -B "$work/$1/build" -G Ninja >/dev/null
  cmake --build "$work/$1/build" >/dev/null
  [ "$("$work/$1/build/$1")" = txt ]
}

mkdir -p "$work/outer"
cat > "$work/outer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.14)
project(outer LANGUAGES CXX)
add_library(filesys INTERFACE)  # the outer project's own target of that name
add_subdirectory("$PWD" orvel)
add_executable(outer main.cpp)
target_link_libraries(outer PRIVATE orvel::filesys)
CMAKE
consumer outer
# FetchContent from a git URL (this clone, at the commit checked out), with
# Orvel's own tests and demo off inside another project.
if git rev-parse HEAD >/dev/null 2>&1; then
  mkdir -p "$work/fetched"
  cat > "$work/fetched/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.14)
project(fetched LANGUAGES CXX)
include(FetchContent)
FetchContent_Declare(orvel GIT_REPOSITORY "file://$PWD" GIT_TAG $(git rev-parse HEAD))
FetchContent_MakeAvailable(orvel)
add_executable(fetched main.cpp)
target_link_libraries(fetched PRIVATE orvel::filemanager)
CMAKE
  consumer fetched
  # Nothing of Orvel's own tests or demo was built for it.
  [ ! -e "$work/fetched/build/_deps/orvel-build/tests" ] && [ ! -e "$work/fetched/build/_deps/orvel-build/orvel-demo" ]
  echo "package-check: FetchContent from a git URL works, with Orvel's tests and demo off"
fi

# The README's own FetchContent recipe, word for word, in a project of its
# own: git takes the README's address as this clone (the URL rewritten in
# git's configuration for this run alone), so the release tag it names must
# be here, at the commit whose version it carries.
recipe=$(awk '/^With FetchContent/ { on = 1 } on && /^```cmake$/ { inside = 1; next } inside && /^```$/ { exit } inside' README.md)
url=$(sed -n 's/.*GIT_REPOSITORY \([^ ]*\) GIT_TAG.*/\1/p' <<<"$recipe")
tag=$(sed -n 's/.*GIT_TAG \(v[0-9][0-9.]*\)).*/\1/p' <<<"$recipe")
if [ -z "$url" ] || [ -z "$tag" ]; then
  echo "package-check: no FetchContent recipe with a GIT_REPOSITORY and a release GIT_TAG in the README" >&2
  exit 1
fi
if [ -z "$(git tag --list 'v[0-9]*')" ]; then
  # A clone made without tags: the recipe cannot be tried here.
  echo "package-check: no release tags in this clone (git fetch --tags brings them): the FetchContent recipe is not tried"
elif ! git rev-parse -q --verify "refs/tags/$tag" >/dev/null; then
  echo "package-check: the README's recipe fetches $tag, and this repository has no such tag" >&2
  exit 1
fi
if [ -n "$(git tag --list 'v[0-9]*')" ]; then
  version=${tag#v}
  if ! git show "$tag:CMakeLists.txt" | grep -q "^project(orvel VERSION $version " ||
     ! git show "$tag:CHANGELOG.md" | grep -q "^## \[$version\] - "; then
    echo "package-check: $tag is not at the commit whose CMakeLists.txt and changelog say $version" >&2
    exit 1
  fi
  mkdir -p "$work/recipe"
  {
    printf 'cmake_minimum_required(VERSION 3.14)\nproject(recipe LANGUAGES CXX)\nadd_executable(app main.cpp)\n'
    echo "$recipe"
  } >"$work/recipe/CMakeLists.txt"
  cat >"$work/recipe/main.cpp" <<'CPP'
  #include <iostream>
  #include <orvel/filemanager/FileMgr.h>
  #include <orvel/filesys/Path.h>
  int main() { std::cout << FileSys::Path::extension("Hello.TXT") << '\n'; }
CPP
  GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0="url.file://$PWD.insteadOf" GIT_CONFIG_VALUE_0="$url" \
    cmake -S "$work/recipe" -B "$work/recipe/build" -G Ninja >"$work/recipe.log" 2>&1 &&
    cmake --build "$work/recipe/build" >>"$work/recipe.log" 2>&1 ||
    { tail -n 30 "$work/recipe.log" >&2; echo "package-check: the README's FetchContent recipe fails" >&2; exit 1; }
  [ "$("$work/recipe/build/app")" = txt ]
  echo "package-check: the README's FetchContent recipe fetches and builds $tag (at $(git rev-parse --short "$tag^{commit}"))"
fi
echo "package-check: install layout, find_package (install and build tree), C++20 consumer, pkg-config and add_subdirectory all work"
