#!/usr/bin/env python3
"""Holds the source folders to their layers: a folder includes only headers of its own layer
and of the layers below it, and every project header is named by its layer's folder.

Layers, lowest first; install and fetch stand side by side and neither uses the other.
tools/, tests/, bench/ and fuzz/ stand outside the order and may use every layer. A test beside
the code (*_test.cpp) may also use the shared test helpers of tests/support/.
"""
import pathlib
import re
import sys

LAYERS = [
    ("src/common", 0),
    ("src/args", 1),
    ("payload", 2),
    ("src/system/windows", 4),  # before src/system: the longest folder decides
    ("src/system", 3),
    ("src/uninstall", 5),
    ("src/install", 6),
    ("src/fetch", 6),
    ("src/ui", 7),
    ("src/main", 8),
]
OUTSIDE = ("tools/", "tests/", "bench/", "fuzz/")
TEST_SUPPORT = "tests/support/"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
GENERATED = {"common/product_config.h": "src/common/product_config.h.in",
             "common/upcase_table.inc": "cmake/upcase_table.py"}


def folder_of(path):
    for folder, rank in LAYERS:
        if path == folder or path.startswith(folder + "/"):
            return folder, rank
    return None, None


def resolve(root, name):
    """The repository path of an included project header, or None for a foreign one."""
    if name in GENERATED:
        return "src/" + name
    for base in ("src/", ""):
        if (root / (base + name)).is_file():
            return base + name
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults = []
    for top in ("src", "payload", "tools", "tests", "bench", "fuzz"):
        for source in sorted((root / top).rglob("*")):
            if source.suffix not in (".cpp", ".h") or not source.is_file():
                continue
            path = source.relative_to(root).as_posix()
            folder, rank = folder_of(path)
            for name in INCLUDE.findall(source.read_text(encoding="utf-8")):
                if "/" not in name:
                    if (source.parent / name).is_file() or resolve(root, name):
                        faults.append(f"{path}: include \"{name}\" by its folder's path")
                    continue
                target = resolve(root, name)
                if target is None or folder is None:
                    continue
                target_folder, target_rank = folder_of(target)
                if target_folder is None:
                    if not target.startswith(OUTSIDE):
                        continue
                    if target.startswith(TEST_SUPPORT) and path.endswith("_test.cpp"):
                        continue
                    faults.append(f"{path}: {folder} may not use {target}")
                elif target_rank > rank or (target_rank == rank and target_folder != folder):
                    faults.append(f"{path}: {folder} may not use {target_folder} ({name})")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"{len(faults)} include(s) break the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
