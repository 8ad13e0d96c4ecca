#!/usr/bin/python3
"""Runs the converter on one independent fixture folder and compares the
exit status, standard error, standard output and the MAT file's contents with
the folder's expected.json.

usage: run_fixtures.py CONVERTER FIXTURE_DIR

The folder is copied to a temporary directory first (fixtures are read-only).
The MAT file is read with scipy.io.loadmat, a reader that shares nothing with
our writer. Floats compare bit for bit unless the field lists rtol and atol.
"""
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import scipy.io

VERSION_RE = (r"qav_raw2mat version 2\.4 compiled at "
              r"[A-Z][a-z]{2} [ 123]\d \d{4} \d{2}:\d{2}:\d{2}")
CLASSES = {"int16": np.int16, "int32": np.int32, "single": np.float32,
           "double": np.float64}


def stderr_pattern(expected, argv0):
    parts = re.split(r"(\{VERSION\}|\{ARGV0\})", expected)
    out = []
    for p in parts:
        if p == "{VERSION}":
            out.append(VERSION_RE)
        elif p == "{ARGV0}":
            out.append(re.escape(argv0))
        else:
            out.append(re.escape(p))
    return "".join(out)


def check_char(name, got, exp, errors):
    rows = [str(r) for r in np.atleast_1d(got)]
    want = exp["rows"]
    if [r.rstrip(" ") for r in rows] != [r.rstrip(" ") for r in want]:
        errors.append(f"{name}: rows {rows!r}, expected {want!r}")


def check_numeric(name, got, exp, errors):
    cls = CLASSES[exp["class"]]
    if got.dtype != cls:
        errors.append(f"{name}: class {got.dtype}, expected {exp['class']}")
        return
    if list(got.shape) != exp["shape"]:
        errors.append(f"{name}: shape {list(got.shape)}, expected {exp['shape']}")
        return
    want = np.array([[math.nan if v is None else v for v in row]
                     for row in exp["values"]], dtype=np.float64)
    want = want.reshape(exp["shape"])
    nan_want = np.zeros(want.shape, dtype=bool)
    for i, j in exp.get("nan_positions", []):
        nan_want[i, j] = True
    gotf = got.astype(np.float64)
    if not np.array_equal(np.isnan(gotf), nan_want):
        errors.append(f"{name}: NaN positions differ")
        return
    mask = ~nan_want
    if "rtol" in exp:
        ok = np.allclose(gotf[mask], want[mask], rtol=exp["rtol"], atol=exp["atol"])
    else:
        # Bit for bit: the expected value converted to the field's class.
        ok = np.array_equal(got[mask], want[mask].astype(cls))
    if not ok:
        bad = np.argwhere((gotf != want) & mask)[:5]
        errors.append(f"{name}: values differ, first at {bad.tolist()}")


def check_mat(path, variables, errors):
    names = [w[0] for w in scipy.io.whosmat(path)]
    want_names = [v["name"] for v in variables]
    if names != want_names:
        errors.append(f"variables {names}, expected {want_names}")
        return
    # Characters are UTF-16 code units; scipy decodes only their low bytes
    # unless told so.
    mat = scipy.io.loadmat(path, struct_as_record=True, squeeze_me=False,
                           uint16_codec="utf-16-le")
    for var in variables:
        s = mat[var["name"]]
        fields = list(s.dtype.names or [])
        want_fields = [f[0] for f in var["fields"]]
        if fields != want_fields:
            errors.append(f"{var['name']}: fields {fields}, expected {want_fields}")
            continue
        for fname, exp in var["fields"]:
            got = s[0, 0][fname]
            label = f"{var['name']}.{fname}"
            if exp["class"] == "char":
                if got.dtype.kind != "U":
                    errors.append(f"{label}: class {got.dtype}, expected char")
                else:
                    check_char(label, got, exp, errors)
            else:
                check_numeric(label, got, exp, errors)


def main():
    converter, fixture = os.path.abspath(sys.argv[1]), sys.argv[2]
    exp = json.load(open(os.path.join(fixture, "expected.json")))
    with tempfile.TemporaryDirectory() as tmp:
        work = os.path.join(tmp, "case")
        shutil.copytree(fixture, work)
        for root, dirs, files in os.walk(work):
            for n in dirs + files:
                os.chmod(os.path.join(root, n), 0o755 if n in dirs else 0o644)
        os.chmod(work, 0o755)
        argv0 = "qav_raw2mat"
        proc = subprocess.run([argv0] + exp["args"], executable=converter, cwd=work,
                              capture_output=True, stdin=subprocess.DEVNULL)
        errors = []
        if proc.returncode != exp["status"]:
            errors.append(f"status {proc.returncode}, expected {exp['status']}")
        if proc.stdout:
            errors.append(f"standard output not empty: {proc.stdout[:200]!r}")
        err = proc.stderr.decode("utf-8", "replace")
        if not re.fullmatch(stderr_pattern(exp["stderr"], argv0), err, re.S):
            errors.append("standard error differs:\n--- got\n" + err +
                          "--- expected\n" + exp["stderr"])
        if exp["mat"] is None:
            if "--mat" in exp["args"]:
                out = exp["args"][exp["args"].index("--mat") + 1]
                if os.path.exists(os.path.join(work, out)):
                    errors.append(f"{out} exists but no output was expected")
        else:
            path = os.path.join(work, exp["mat"])
            if not os.path.exists(path):
                errors.append(f"{exp['mat']} was not written")
            else:
                check_mat(path, exp["variables"], errors)
    if errors:
        print(f"{os.path.basename(fixture)}: FAILED")
        for e in errors:
            print("  " + e)
        return 1
    print(f"{os.path.basename(fixture)}: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
