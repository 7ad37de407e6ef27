#!/usr/bin/env python3
"""Fails when a source file includes a header of a subsystem above its own.

The subsystem folders form one order, bottom to top (LAYERS). A file may include headers of
its own folder and of the folders below it, never of one above; the libraries link the same
way (the top CMakeLists.txt refuses a dependency that points up). sim/ stands beside the
product: it may use the folders up to llrp/, and no product folder may include it.
Tests, benchmarks and fuzz targets are not checked: they may wire any subsystems together.
"""
import pathlib
import re
import sys

LAYERS = ["core", "settings", "modes", "llrp", "dm", "webserver", "web", "cloud", "outputs", "manager", "app"]
# Folders outside the order, and the highest layer each may use.
BESIDE = {"sim": "llrp"}
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([A-Za-z0-9_]+)/[^"]+"', re.MULTILINE)


def rank(folder):
    if folder in LAYERS:
        return LAYERS.index(folder)
    return LAYERS.index(BESIDE[folder])


def main():
    top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    known = set(LAYERS) | set(BESIDE)
    faults = []
    for folder in sorted(known):
        for path in sorted((top / folder).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if target not in known:
                    continue
                line = text.count("\n", 0, match.start()) + 1
                where = f"{path.relative_to(top)}:{line}"
                if target in BESIDE and target != folder:
                    faults.append(f"{where}: includes {target}/, which stands beside the product")
                elif target != folder and rank(target) > rank(folder):
                    faults.append(f"{where}: {folder}/ includes {target}/, which is above it")
    for fault in faults:
        print(fault)
    if faults:
        print(f"layer check: {len(faults)} include(s) point up; order, bottom to top: {' < '.join(LAYERS)}")
        return 1
    print(f"layer check: no include points up ({' < '.join(LAYERS)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
