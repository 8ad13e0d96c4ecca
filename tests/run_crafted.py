#!/usr/bin/python3
"""Runs the converter on every crafted or once-failing input under a folder
and checks that each one fails cleanly: exit status 1, nothing on standard
output, and a last line on standard error that is a message of ours (no
sanitizer report, no crash). A file NAME.expected beside an input holds the
exact message expected at the end of the last line ({FILE} stands for the
input's path; progress printed before the failure stays on that line).

usage: run_crafted.py CONVERTER FOLDER...
"""
import os
import subprocess
import sys
import tempfile


def check(converter, path, tmp):
    out = os.path.join(tmp, "out.mat")
    proc = subprocess.run([converter, "--raw", path, "--mat", out],
                          capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
    err = proc.stderr.decode("utf-8", "replace")
    lines = err.rstrip("\n").split("\n")
    problems = []
    if proc.returncode != 1:
        problems.append(f"status {proc.returncode}")
    if proc.stdout:
        problems.append("output on standard output")
    if "Sanitizer" in err or "runtime error" in err:
        problems.append("sanitizer report")
    if os.path.exists(out):
        problems.append("an output file was left behind")
        os.remove(out)
    expected = os.path.splitext(path)[0] + ".expected"
    if os.path.exists(expected):
        want = open(expected).read().strip("\n").replace("{FILE}", path)
        # Progress printed before the failure stays on the line ("Reading data..").
        if not lines[-1].endswith(want):
            problems.append(f"last line {lines[-1]!r}, expected {want!r}")
    elif not lines[-1]:
        problems.append("no message")
    return problems


def main():
    converter = sys.argv[1]
    failed = 0
    count = 0
    with tempfile.TemporaryDirectory() as tmp:
        for folder in sys.argv[2:]:
            for name in sorted(os.listdir(folder)):
                if name.endswith(".expected"):
                    continue
                count += 1
                path = os.path.join(folder, name)
                problems = check(converter, path, tmp)
                if problems:
                    failed += 1
                    print(f"{path}: " + "; ".join(problems))
    print(f"{count - failed} passed, {failed} failed")
    return 1 if failed or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
