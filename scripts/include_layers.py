#!/usr/bin/env python3
"""The layers of the code, read from its #include lines.

    scripts/include_layers.py [SOURCE_DIR]

Prints which folder includes which (with the number of #include lines), then
checks that every folder includes only itself and the folders below it:

    base/  <  err/  <  fiff/  <  qav/  <  qav_raw2mat/
    base/  <  matfile/ (beside fiff/, below qav_raw2mat/)

and that the headers of fiff/ and of qav/ include each other in no circle.
Tests and their helpers may also include tests/support/. Exit status 1 on any violation.
"""
import os
import re
import sys
from collections import Counter

# What each folder may include besides itself.
BELOW = {
    "base": set(),
    "err": {"base"},
    "fiff": {"base", "err"},
    "matfile": {"base"},
    "qav": {"base", "err", "fiff"},
    "qav_raw2mat": {"base", "err", "fiff", "qav", "matfile"},
}
SUPPORT = "tests/support"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    if path.startswith(SUPPORT + "/"):
        return SUPPORT
    return path.split("/", 1)[0] if "/" in path else ""


def resolve(root, including, name):
    """The included file as a path from root, or None outside the tree."""
    near = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if os.path.isfile(os.path.join(root, near)):
        return near
    if os.path.isfile(os.path.join(root, name)):
        return os.path.normpath(name)
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    edges = {}
    for top in list(BELOW) + [SUPPORT]:
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for f in files:
                if not f.endswith((".h", ".cc", ".c")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, f), root)
                text = open(os.path.join(root, path), encoding="utf-8").read()
                edges[path] = [t for t in (resolve(root, path, n) for n in INCLUDE.findall(text)) if t]

    faults = []
    folders = Counter()
    for src, targets in edges.items():
        a = folder_of(src)
        is_test = src.endswith("_test.cc") or "test_util" in src or a == SUPPORT
        for t in targets:
            b = folder_of(t)
            if a != b:
                folders[(a, b)] += 1
            if a == SUPPORT or a == b or b in BELOW.get(a, set()):
                continue
            if is_test and b == SUPPORT:
                continue
            faults.append(f"{src} includes {t}: {b}/ is not below {a}/")

    # Circles among the headers of one library.
    for lib in ("fiff", "qav"):
        graph = {h: [t for t in edges[h] if t.startswith(lib + "/") and t.endswith(".h")]
                 for h in edges if h.startswith(lib + "/") and h.endswith(".h")}
        state = {}

        def visit(h, trail):
            state[h] = "open"
            for t in graph.get(h, []):
                if state.get(t) == "open":
                    faults.append("circle: " + " -> ".join(trail[trail.index(t):] + [t]))
                elif t not in state:
                    visit(t, trail + [t])
            state[h] = "done"

        for h in sorted(graph):
            if h not in state:
                visit(h, [h])

    for (a, b), n in sorted(folders.items()):
        print(f"{a}/ -> {b}/  ({n})")
    for f in faults:
        print("fault:", f)
    print("include layers:", "faults found" if faults else "as they should be")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
