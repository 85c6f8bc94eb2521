#!/usr/bin/env python3
"""Checks that every include of the program's sources points down.

The folders under src/, from the bottom up. A file includes only headers of
its own folder and of folders below it; the two directions never include
each other. Tests and benchmarks may include what they test.

  check_includes.py SRC_FOLDER
"""
import os
import re
import sys

LAYERS = [
    "platform",
    "jet/format",
    "jet/write",
    "jet/ado",
    "dbaccess",
    "tasks",
    "access2mysql",
    "mysql2access",
    "ui",
    "wizard_a2m",
    "wizard_m2a",
    "shell",
]
# Pairs that sit side by side: neither includes the other, nor what stands on it.
APART = [("access2mysql", "mysql2access"), ("wizard_a2m", "wizard_m2a"), ("wizard_a2m", "mysql2access"),
         ("wizard_m2a", "access2mysql")]


def layer_of(path):
    for layer in sorted(LAYERS, key=len, reverse=True):
        if path == layer or path.startswith(layer + "/"):
            return layer
    return None


def main():
    src = sys.argv[1]
    problems = []
    for root, dirs, files in os.walk(src):
        rel_root = os.path.relpath(root, src)
        if any(part in ("tests", "bench") for part in rel_root.split(os.sep)):
            continue
        for name in files:
            if not name.endswith((".h", ".cpp", ".inc")):
                continue
            rel = os.path.normpath(os.path.join(rel_root, name))
            here = layer_of(rel)
            if here is None:
                problems.append(f"{rel}: in no known folder")
                continue
            with open(os.path.join(root, name), encoding="utf-8") as f:
                text = f.read()
            for m in re.finditer(r'^\s*#\s*include\s+"([^"]+)"', text, re.M):
                there = layer_of(m.group(1))
                if there is None or there == here:
                    continue
                if (here, there) in APART or (there, here) in APART:
                    problems.append(f"{rel}: includes {m.group(1)} of the other direction")
                elif LAYERS.index(there) > LAYERS.index(here):
                    problems.append(f"{rel}: includes {m.group(1)}, which stands above {here}/")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
