#!/usr/bin/env python3
"""The README's Layout against the tree: every folder its table names
exists, every file or folder a row names in `backticks` exists in that
row's folder, and every folder under src/ and tools/ is named, as a row or
in its parent's row (`posix/`, `station/`).

Usage: readme_layout_test.py SOURCE_DIR
Exits 1 naming each name that does not hold, 0 when the table matches.
"""
import os
import re
import sys


def Rows(readme):
    text = open(readme, encoding="utf-8").read()
    start = text.index("\n## Layout\n")
    end = text.find("\n## ", start + 1)
    section = text[start:end if end >= 0 else len(text)]
    rows = []
    for line in section.splitlines():
        m = re.match(r"^\| `([^`]+)`(?:, `([^`]+)`)? \| (.*) \|$", line)
        if m:
            folders = [f for f in (m.group(1), m.group(2)) if f]
            rows.append((folders, m.group(3)))
    return rows


def Expand(folder):
    """src/platform/{posix,win32} -> src/platform, src/platform/posix, ..."""
    m = re.match(r"^(.*?)/\{([^}]*)\}$", folder)
    if m:
        return [m.group(1)] + [m.group(1) + "/" + part for part in m.group(2).split(",")]
    return [folder.rstrip("/")]


# A name that stands for a file or folder of the tree: a lower-case stem
# (`port_lock`: port_lock.h or .cpp), a file name (`tcp_connect.h`), a
# folder (`posix/`) or a path (`station/station_events`). Commands, options,
# environment variables, libraries built (.so) and words are not.
NAME = re.compile(r"^[a-z0-9_]+(/[a-z0-9_]+)*(\.(h|cpp|py|in)|/)?$")
# Lower-case words of the table that name no file of the tree.
NOT_FILES = {
    "pg_virtualenv",  # a program of postgresql-common
    "postgres",  # a ctest label
}


def Exists(root, base, name):
    """Whether `name` is a file (any extension for a stem) or folder under `base`."""
    name = name.rstrip("/")
    if os.path.exists(os.path.join(root, base, name)):
        return True
    head, stem = os.path.split(name)
    for where, dirs, files in os.walk(os.path.join(root, base)):
        if head and not where.endswith(os.sep + head) and not where.endswith("/" + head):
            continue
        if stem in dirs:
            return True
        if any(f == stem or os.path.splitext(f)[0] == stem for f in files):
            return True
    return False


def main():
    root = sys.argv[1]
    rows = Rows(os.path.join(root, "README.md"))
    problems = []
    if not rows:
        problems.append("README.md: no Layout table found")
    named_folders = set()
    for folders, text in rows:
        bases = []
        for folder in folders:
            for f in Expand(folder):
                named_folders.add(f)
                if not os.path.isdir(os.path.join(root, f)):
                    problems.append(f"the Layout names the folder {f}, which does not exist")
                bases.append(f)
        for name in re.findall(r"`([^`]+)`", text):
            if not NAME.match(name) or name in NOT_FILES:
                continue
            from_root = os.path.exists(os.path.join(root, name.rstrip("/")))
            if not from_root and not any(Exists(root, base, name) for base in bases):
                problems.append(f"the row of {folders[0]} names `{name}`, "
                                f"which is nowhere under {', '.join(bases)}")
            for base in bases:
                if name.endswith("/") or os.path.isdir(os.path.join(root, base, name)):
                    named_folders.add(os.path.normpath(os.path.join(base, name)))
    for top in ("src", "tools"):
        for where, dirs, _ in os.walk(os.path.join(root, top)):
            for d in dirs:
                rel = os.path.relpath(os.path.join(where, d), root)
                parent = os.path.dirname(rel)
                # A backend folder inside a named folder needs no row of its own.
                if d in ("posix", "win32") and parent in named_folders:
                    continue
                if rel not in named_folders:
                    problems.append(f"the folder {rel} is not in the README's Layout")
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"README's Layout: {len(rows)} rows, every name in the tree, every folder named")
    return 0


if __name__ == "__main__":
    sys.exit(main())
