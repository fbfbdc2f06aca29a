#!/usr/bin/env python3
"""Each folder includes only its own headers and those of the layers below it, so the
dependencies the build targets allow are the ones the sources use (no two folders include
each other). Usage: check_layers.py SOURCE_DIR"""
import pathlib
import re
import sys

# A folder and the folders it may include, besides itself. Longest prefix wins.
ALLOWED = {
    "sheet/xlsx": set(),
    "base": set(),
    "journal": {"base"},
    "link": {"base"},
    "sheet": {"base", "sheet/xlsx"},
    "sheet/calc": {"base", "sheet", "sheet/xlsx"},
    "plant": {"base", "journal"},
    "acquisition": {"base", "journal", "link", "sheet", "sheet/xlsx", "plant"},
    "ui": {"base", "journal", "link", "sheet", "sheet/xlsx", "plant", "acquisition"},
    "app": {"base", "journal", "link", "sheet", "sheet/xlsx", "sheet/calc", "plant",
            "acquisition", "ui"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    best = None
    for layer in ALLOWED:
        if path == layer or path.startswith(layer + "/"):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def main():
    root = pathlib.Path(sys.argv[1])
    faults = []
    for source in sorted(root.rglob("*")):
        if source.suffix not in {".cpp", ".h"}:
            continue
        rel = source.relative_to(root).as_posix()
        own = layer_of(rel)
        if own is None:
            continue  # tests, benches, tools: above every layer
        for header in INCLUDE.findall(source.read_text(encoding="utf-8", errors="replace")):
            target = layer_of(header)
            if target is None or target == own or target in ALLOWED[own]:
                continue
            faults.append(f"{rel}: includes {header} ({own} may not use {target})")
    for fault in faults:
        print(fault)
    print(f"{'layers hold' if not faults else f'{len(faults)} includes against the layers'}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
