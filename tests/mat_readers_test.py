#!/usr/bin/python3
"""The converter's MAT files read back by three independent readers, used as
black boxes: scipy.io.loadmat, octave-cli and matdump. Each reader's view
(variables, field order, classes, sizes, values) is compared with what the
FIFF file holds, as the independent model of e2e_fiff sees it, so that the
three readers agree with each other and with the input. A reader that is not
installed is skipped.

usage: mat_readers_test.py CONVERTER GENERATOR [unittest options]
"""
import sys

sys.dont_write_bytecode = True  # keep the source folder clean

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

import e2e_fiff as ff
import e2e_run as er

OCTAVE = "/usr/bin/octave-cli"
MATDUMP = "/usr/bin/matdump"
CLASS_NAMES = {np.dtype(np.int16): "int16", np.dtype(np.int32): "int32",
               np.dtype(np.float32): "single", np.dtype(np.float64): "double"}

# Prints every variable and field with its class, size and values (numbers
# column by column, characters as code units), one item a line.
OCTAVE_SCRIPT = r"""
S = load("%s");
vars = fieldnames(S);
for i = 1:numel(vars)
  v = S.(vars{i});
  printf("VAR %%s %%s %%s\n", vars{i}, class(v), sprintf("%%d ", size(v)));
  f = fieldnames(v);
  for k = 1:numel(f)
    x = v.(f{k});
    printf("FIELD %%s %%s %%s\n", f{k}, class(x), sprintf("%%d ", size(x)));
    if ischar(x)
      for r = 1:rows(x)
        printf("ROW %%s\n", sprintf("%%d ", double(x(r, :))));
      end
    else
      printf("VALUES %%s\n", sprintf("%%.17g ", double(x(:))));
    end
  end
end
"""


class View:
    """One reader's view of a MAT file: [(variable, class, size, [fields])],
    each field (name, class or None when the reader does not tell, size,
    values: rows of text, or numbers column by column)."""

    def __init__(self):
        self.vars = []

    def add_var(self, name, cls, size):
        self.vars.append((name, cls, tuple(size), []))

    def add_field(self, name, cls, size, values):
        self.vars[-1][3].append((name, cls, tuple(size), values))


def model_view(expected):
    view = View()
    for name, fields in expected:
        view.add_var(name, "struct", (1, 1))
        for fname, value in fields:
            if isinstance(value, list):
                rows = er.char_rows(value)
                view.add_field(fname, "char", (len(rows), len(rows[0]) if rows else 0), rows)
            else:
                view.add_field(fname, CLASS_NAMES[value.dtype], value.shape,
                               [float(v) for v in value.flatten(order="F")])
    return view


def scipy_view(path):
    import scipy.io
    view = View()
    mat = er.load_mat(path)
    for name, size, cls in scipy.io.whosmat(path):
        view.add_var(name, cls, size)
        s = mat[name]
        for fname in s.dtype.names:
            x = s[0, 0][fname]
            if x.dtype.kind == "U":
                rows = list(x)
                view.add_field(fname, "char", (len(rows), len(rows[0]) if rows else 0), rows)
            else:
                view.add_field(fname, CLASS_NAMES[x.dtype], x.shape,
                               [float(v) for v in x.flatten(order="F")])
    return view


def octave_view(path):
    proc = subprocess.run([OCTAVE, "--no-history", "-q", "--no-gui", "--eval",
                           OCTAVE_SCRIPT % path], capture_output=True, text=True, timeout=120)
    if proc.returncode != 0:
        raise AssertionError("octave-cli failed: " + proc.stderr)
    view = View()
    rows = None
    for line in proc.stdout.splitlines():
        word, _, rest = line.partition(" ")
        if word == "VAR":
            name, cls, size = rest.split(" ", 2)
            view.add_var(name, cls, [int(v) for v in size.split()])
        elif word == "FIELD":
            name, cls, size = rest.split(" ", 2)
            size = [int(v) for v in size.split()]
            rows = [] if cls == "char" else None
            view.add_field(name, cls, size, rows)
        elif word == "ROW":
            rows.append("".join(chr(int(v)) for v in rest.split()))
        elif word == "VALUES":
            name, cls, size, _ = view.vars[-1][3].pop()
            view.add_field(name, cls, size, [float(v) for v in rest.split()])
    return view, proc.stderr


def matdump(*args):
    proc = subprocess.run([MATDUMP] + list(args), capture_output=True, text=True, timeout=60)
    return proc.stdout, proc.stderr


def parse_matdump_field(text):
    """A field as matdump -d prints it: a character array with its header,
    or bare rows of numbers. The class of numbers is not shown."""
    lines = text.splitlines()
    if lines and lines[0].strip().startswith("Name:"):
        dims = next(l for l in lines if l.startswith("Dimensions:"))
        m, n = (int(v) for v in re.findall(r"\d+", dims))
        body = lines[lines.index("{") + 1:len(lines) - 1 - lines[::-1].index("}")]
        return "char", (m, n), body
    table = [[float(v) for v in l.split()] for l in lines]
    size = (len(table), len(table[0]) if table else 0)
    return None, size, [v for col in zip(*table) for v in col]


def matdump_view(path, expected):
    """matdump lists top-level variables with -f whos, and prints a field
    when asked for it by name; field order shows in the whole structure's
    print, which must be the fields' prints in order."""
    view = View()
    problems = []
    out, err = matdump("-f", "whos", path)
    if err:
        problems.append("whos: " + err)
    for line in out.splitlines()[2:]:
        name, size, _, cls = line.split()
        view.add_var(name, {"mxSTRUCT_CLASS": "struct"}.get(cls, cls),
                     [int(v) for v in size.split("x")])
        whole, err = matdump("-d", path, name)
        if err:
            problems.append(name + ": " + err)
        header = whole.splitlines()[:4]
        fields = dict(expected)[name] if name in dict(expected) else []
        if header[3] != "Fields[%d] {" % len(fields):
            problems.append("%s: %r" % (name, header[3]))
        parts = []
        for fname, _ in fields:
            text, err = matdump("-d", path, "%s.%s" % (name, fname))
            if err:
                problems.append("%s.%s: %s" % (name, fname, err))
            parts.append(text)
            view.add_field(fname, *parse_matdump_field(text))
        body = "\n".join(whole.splitlines()[4:-1]) + "\n"
        if body != "".join(parts):
            problems.append(name + ": the structure's fields print in another order")
    return view, problems


class ThreeReaders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qav_readers_")
        folder = cls.dir
        # int16 data with a skip, float data without a lowpass or a
        # transformation, and the description with its buffer table.
        er.small_sample(folder, "short.fif", seconds=0.4, skip=["1:2"])
        with open(os.path.join(folder, "float.fif"), "wb") as f:
            chs = [ff.ch_info(1, "MEG 0001", range_=2.0, cal=3.1e-12, r0=(0.1, -0.2, 0.3)),
                   ff.ch_info(2, "STI 014", kind=3, cal=0.5), ff.ch_info(3, "EEG 001", kind=2)]
            f.write(ff.make_raw(chs, [("data", 4, ff.ramp(7, 3, 0, 4)), ("skip", 1),
                                      ("data", 4, ff.ramp(7, 3, 1000, 4) * -1.5)],
                                lowpass=0.0, trans=None))
        # A window that starts in the skip, channels picked by type (the
        # MEG channels and the trigger) and calibrated single-precision data,
        # with the description's first_samp and calibrated.
        window = {"window": ("0.15", "0.333"), "picks": [0, 1, 3], "calibrated": True}
        cls.cases = {}
        for mat, raw_name, extra, info_only, model in [
                ("short.mat", "short.fif", [], False, {}),
                ("float.mat", "float.fif", ["--tag", "run1"], False, {}),
                ("info.mat", "short.fif", ["--info"], True, {}),
                ("window.mat", "short.fif", ["--from", "0.15", "--to", "0.333", "--pick",
                                             "stim,meg", "--calibrated"], False, window)]:
            res = er.run(["--raw", raw_name, "--mat", mat] + extra, folder)
            if res.status != 0:
                raise AssertionError("conversion failed:\n" + res.stderr)
            raw = ff.RawFile(os.path.join(folder, raw_name))
            tag = "run1" if "--tag" in extra else "QAV"
            cls.cases[mat] = er.expected_vars(raw, raw_name, tag=tag, info_only=info_only,
                                              **model)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def assertSameView(self, got, want, reader, tolerance=False):
        self.assertEqual([(n, c, s) for n, c, s, _ in got.vars],
                         [(n, c, s) for n, c, s, _ in want.vars], reader)
        for (vname, _, _, gfields), (_, _, _, wfields) in zip(got.vars, want.vars):
            self.assertEqual([f[0] for f in gfields], [f[0] for f in wfields],
                             "%s: field order of %s" % (reader, vname))
            for (fname, gcls, gsize, gvals), (_, wcls, wsize, wvals) in zip(gfields, wfields):
                label = "%s: %s.%s" % (reader, vname, fname)
                if gcls is not None:
                    self.assertEqual(gcls, wcls, label)
                self.assertEqual(gsize, wsize, label)
                if wcls == "char":
                    self.assertEqual(gvals, wvals, label)
                elif tolerance and wcls in ("single", "double"):
                    # matdump prints six significant digits.
                    self.assertTrue(np.allclose(gvals, wvals, rtol=1e-5, atol=0), label)
                else:
                    self.assertEqual(gvals, wvals, label)

    def each_file(self):
        return [(os.path.join(self.dir, mat), expected)
                for mat, expected in sorted(self.cases.items())]

    def test_scipy(self):
        for path, expected in self.each_file():
            with self.subTest(path):
                self.assertSameView(scipy_view(path), model_view(expected), "scipy")

    @unittest.skipUnless(os.path.exists(OCTAVE), "octave-cli is not installed")
    def test_octave(self):
        for path, expected in self.each_file():
            with self.subTest(path):
                view, warnings = octave_view(path)
                self.assertEqual(warnings, "", "octave-cli complained")
                self.assertSameView(view, model_view(expected), "octave")

    @unittest.skipUnless(os.path.exists(MATDUMP), "matdump is not installed")
    def test_matdump(self):
        for path, expected in self.each_file():
            with self.subTest(path):
                view, problems = matdump_view(path, expected)
                self.assertEqual(problems, [], "matdump")
                self.assertSameView(view, model_view(expected), "matdump", tolerance=True)

    @unittest.skipUnless(os.path.exists(MATDUMP), "matdump is not installed")
    def test_matdump_sees_no_data_variable_in_a_description_only_file(self):
        path = os.path.join(self.dir, "info.mat")
        out, _ = matdump("-f", "whos", path)
        self.assertEqual([l.split()[0] for l in out.splitlines()[2:]], ["QAV_raw_info"])
        _, err = matdump("-d", path, "QAV_raw_info.nosuch")
        self.assertIn("field nosuch was not found in structure QAV_raw_info", err)

    def test_readers_agree_on_characters_beyond_ascii(self):
        # Octave 7 turns code units above 127 of a UTF-16 character array
        # into '?' with a warning, so only scipy and matdump are asked.
        folder = tempfile.mkdtemp(prefix="qav_readers_", dir=self.dir)
        chs = [ff.ch_info(1, b"Fp\xc3\xa9"), ff.ch_info(2, b"T\xe9st"), ff.ch_info(3, "A")]
        with open(os.path.join(folder, "names.fif"), "wb") as f:
            f.write(ff.make_raw(chs, [("data", 2, ff.ramp(5, 3))]))
        res = er.run(["--raw", "names.fif", "--mat", "names.mat"], folder)
        self.assertEqual(res.status, 0, res.stderr)
        path = os.path.join(folder, "names.mat")
        want = ["Fpé ", "Tést", "A   "]
        self.assertEqual(list(er.load_mat(path)["QAV_raw_info"][0, 0]["ch_names"]), want)
        if os.path.exists(MATDUMP):
            text, _ = matdump("-d", path, "QAV_raw_info.ch_names")
            self.assertEqual(parse_matdump_field(text), ("char", (3, 4), want))


if __name__ == "__main__":
    rest = er.set_programs(sys.argv)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
