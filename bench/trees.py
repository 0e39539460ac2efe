#!/usr/bin/env python3
"""Generates the trees the walk is timed on, once; a tree that is complete is kept.

usage: trees.py WORK NAME...   (names: files100k files1m smalldirs100k wide1m deep1000 deep2000)
"""
import os
import sys

SUFFIXES = (".h", ".cpp", ".txt", "")


def touch(path):
    os.close(os.open(path, os.O_CREAT | os.O_WRONLY, 0o644))


def files(root, directories, per_directory):
    for d in range(directories):
        directory = os.path.join(root, f"group{d // 100:03d}", f"dir{d:05d}")
        os.makedirs(directory, exist_ok=True)
        for f in range(per_directory):
            touch(os.path.join(directory, f"file{f:03d}{SUFFIXES[f % 4]}"))


def small_directories(root, count):
    for d in range(count):
        directory = os.path.join(root, f"group{d // 1000:03d}", f"dir{d:06d}")
        os.makedirs(directory, exist_ok=True)
        touch(os.path.join(directory, f"only{SUFFIXES[d % 4]}"))


def wide(root, count):
    os.makedirs(root, exist_ok=True)
    for f in range(count):
        touch(os.path.join(root, f"entry{f:07d}{SUFFIXES[f % 4]}"))


def deep(root, levels):
    # Built one level at a time from an open descriptor: the whole path is
    # longer than the system takes at once.
    os.makedirs(root, exist_ok=True)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for level in range(levels):
        os.close(os.open(f"level{level % 4}{SUFFIXES[level % 4]}", os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=fd))
        os.mkdir("d", dir_fd=fd)
        child = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = child
    os.close(fd)


MAKERS = {
    "files100k": lambda root: files(root, 1000, 100),
    "files1m": lambda root: files(root, 10000, 100),
    "smalldirs100k": lambda root: small_directories(root, 100000),
    "wide1m": lambda root: wide(root, 1000000),
    "deep1000": lambda root: deep(root, 1000),
    "deep2000": lambda root: deep(root, 2000),
}


def main():
    work = sys.argv[1]
    for name in sys.argv[2:]:
        root = os.path.join(work, name)
        marker = os.path.join(work, f".{name}.complete")
        if os.path.exists(marker):
            continue
        print(f"making {root}", file=sys.stderr)
        MAKERS[name](root)
        touch(marker)


if __name__ == "__main__":
    main()
