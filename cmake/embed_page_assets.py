#!/usr/bin/env python3
"""Writes a C++ source that embeds the built page's files as byte arrays.

usage: embed_page_assets.py <page build folder> <output .cpp> <file>...
The files are named relative to the page build folder and embedded in the order given. The
output depends on the files' bytes alone, so the same page gives the same source.
"""
import pathlib
import sys

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".woff2": "font/woff2",
}


def array(name, data):
    lines = []
    for start in range(0, len(data), 20):
        lines.append("    " + ",".join(f"0x{b:02x}" for b in data[start:start + 20]) + ",")
    return f"alignas(4) const unsigned char {name}[] = {{\n" + "\n".join(lines) + "\n};\n"


def main():
    folder, output, names = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3:]
    parts = ["// Generated from the built page by cmake/embed_page_assets.py; do not edit.",
             '#include "ui/page_assets.h"', "", "namespace qor {", "namespace {", ""]
    rows = []
    for i, name in enumerate(names):
        data = (folder / name).read_bytes()
        if not data:
            sys.exit(f"{name}: empty page file")
        kind = CONTENT_TYPES.get(pathlib.PurePosixPath(name).suffix)
        if kind is None:
            sys.exit(f"{name}: no content type for this kind of file")
        parts.append(array(f"asset_{i}", data))
        rows.append(f'    {{"{name}", "{kind}", asset_{i}}},')
    parts += ["const PageAsset assets[] = {", *rows, "};", "", "}  // namespace", "",
              "std::span<const PageAsset> page_assets() { return assets; }", "", "}  // namespace qor", ""]
    output.parent.mkdir(parents=True, exist_ok=True)
    output.write_text("\n".join(parts), encoding="utf-8")


if __name__ == "__main__":
    main()
