"""Running the built converter and the sample generator in a scratch folder,
and the output a run should give: standard error line by line and the MAT
variables, worked out from the input through the independent model of
e2e_fiff. The MAT files are read with scipy.io.loadmat.
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import numpy as np
import scipy.io

import e2e_fiff as ff

PROGRAMS = {"converter": None, "generator": None}
ARGV0 = "qav_raw2mat"
VERSION = object()  # stands for the version line in expected output
VERSION_RE = re.compile(r"qav_raw2mat version 2\.4 compiled at "
                        r"[A-Z][a-z]{2} [ 123]\d \d{4} \d{2}:\d{2}:\d{2}")

FIELD_PROGRESS = {
    "orig_file": "Filename", "nchan": "nchan", "nsamp": "nsamp", "bufs": "Raw buffer info",
    "sfreq": "sampling frequency", "highpass": "highpass", "lowpass": "lowpass",
    "ch_names": "channel names", "ch_types": "channel types",
    "ch_lognos": "logical channel nos", "ch_units": "units",
    "ch_pos": "channel locations", "ch_cals": "Calibration coeffs",
    "meg_head_trans": "MEG -> head transform", "first_samp": "first sample",
    "calibrated": "calibrated",
}


def set_programs(argv):
    """Takes CONVERTER [GENERATOR] off the front of argv; returns the rest."""
    PROGRAMS["converter"] = os.path.abspath(argv[1])
    rest = argv[2:]
    if rest and not rest[0].startswith("-"):
        PROGRAMS["generator"] = os.path.abspath(rest[0])
        rest = rest[1:]
    return rest


def is_sanitized():
    with open(PROGRAMS["converter"], "rb") as f:
        return b"__asan_init" in f.read()


class Result:
    def __init__(self, proc):
        self.status = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr.decode("utf-8", "surrogateescape")
        self.lines = self.stderr.split("\n")


def run(args, cwd, preexec_fn=None, timeout=120, stdin=subprocess.DEVNULL, pass_fds=()):
    proc = subprocess.run([ARGV0] + list(args), executable=PROGRAMS["converter"], cwd=cwd,
                          capture_output=True, stdin=stdin, pass_fds=pass_fds,
                          preexec_fn=preexec_fn, timeout=timeout)
    result = Result(proc)
    # A sanitizer report ends the run with status 1 too: never take it for
    # one of our refusals.
    for sign in ("Sanitizer", "runtime error:"):
        if sign in result.stderr:
            raise AssertionError("sanitizer report:\n" + result.stderr)
    return result


def generate(folder, name, **opts):
    """Runs the sample generator; options by their names without dashes,
    repeated ones (skip, pulse) as a list of texts, flags as True."""
    args = [PROGRAMS["generator"], "--out", os.path.join(folder, name)]
    for key, value in opts.items():
        flag = "--" + key.replace("_", "-")
        if isinstance(value, list):
            for s in value:
                args += [flag, s]
        elif value is True:
            args.append(flag)
        else:
            args += [flag, str(value)]
    subprocess.run(args, check=True, capture_output=True)
    return os.path.join(folder, name)


def small_sample(folder, name="raw.fif", **opts):
    """Four channels (2 MEG, 1 EEG, STI 014) and hundred-sample buffers."""
    base = {"meg": 2, "eeg": 1, "stim": 1, "seconds": 0.25, "sfreq": 1000, "bufsize": 100}
    base.update(opts)
    return generate(folder, name, **base)


# ---- Expected standard error -----------------------------------------------

def banner(raw, sel=None, mat=None, pick=None, window=None, calibrated=False):
    """window: (from, to) as typed, either None when not given."""
    out = ["", VERSION, "convert selected channels from a raw data file into a matlab mat file",
           "", "raw data file          = %s" % raw]
    if sel:
        out.append("channel selection file = %s" % sel)
    elif pick:
        out.append("select channels of types %s" % pick)
    else:
        out.append("select all channels")
    if mat:
        out.append("matlab output file     = %s" % mat)
    start, end = window or (None, None)
    if start is not None and end is not None:
        out.append("Output samples from %s s to %s s." % (start, end))
    elif start is not None:
        out.append("Output samples from %s s to the end." % start)
    elif end is not None:
        out.append("Output samples from the start to %s s." % end)
    else:
        out.append("Output all samples.")
    return out + (["Output calibrated data."] if calibrated else [])


def pick_report(names, nchan):
    if len(names) == nchan:
        return ["Pick raw data from all channels"]
    text = "\t"
    for j, n in enumerate(names):
        text += "<%s> " % n
        if (j + 1) % 8 == 0:
            text += "\n\t"
    return ["Pick raw data from channels:"] + text.split("\n")


def reading(nbuf, nsamp):
    return ["Reading data" + "." * nbuf + "[done]", "%d samples (including skips) read" % nsamp]


def writing(mat, fields, data=True):
    out = ["Writing %s..." % mat]
    if data:
        out.append("\tRaw data...done.")
    out += ["\t%s...done." % FIELD_PROGRESS[f] for f, _ in fields]
    return out + ["Done."]


def success_lines(raw_name, raw, mat=None, sel=None, names=None, tag_fields=None,
                  info_only=False, pick=None, window=None, calibrated=False):
    """Standard error of a successful run; names: the picks (all channels
    when None); tag_fields: the expected description fields; pick, window
    and calibrated: the options as given (window: (from, to) as typed)."""
    names = names if names is not None else [c["name"] for c in raw.chs]
    lines = banner(raw_name, None if info_only else sel, mat, pick=pick, window=window,
                   calibrated=calibrated) + ["Raw data info read"]
    if sel and not info_only:
        lines.append("%d channels read from %s" % (len(names), sel))
    lines += pick_report(names, raw.nchan)
    placed, ncol = raw.layout()
    if window is not None:
        first, count = raw.window(*window)
        lines += reading(raw.buffers_in(first, count), count)
    elif not info_only:
        lines += reading(len(placed), ncol)
    if mat:
        lines += writing(mat, tag_fields, data=not info_only)
    return lines + [""]


# ---- Expected MAT contents --------------------------------------------------

def i32(rows):
    return np.array(rows, dtype=np.int32).reshape(len(rows), -1)


def f64(rows):
    return np.array(rows, dtype=np.float64).reshape(len(rows), -1)


def info_fields(raw, orig_file, picks, nsamp, bufs=None, first_samp=None, calibrated=False):
    """The description variable's fields, in order, for the picked channels."""
    chs = [raw.chs[p] for p in picks]
    fields = [("orig_file", [orig_file]), ("nchan", i32([[len(picks)]])),
              ("nsamp", i32([[nsamp]]))]
    if bufs is not None:
        fields.append(("bufs", np.asarray(bufs, dtype=np.int32).reshape(-1, 4)))
    fields.append(("sfreq", f64([[raw.sfreq]])))
    if raw.highpass >= 0:
        fields.append(("highpass", f64([[raw.highpass]])))
    if raw.lowpass > 0:
        fields.append(("lowpass", f64([[raw.lowpass]])))
    fields += [
        ("ch_names", [c["name"] for c in chs]),
        ("ch_types", i32([[c["kind"], c["coil"]] for c in chs])),
        ("ch_lognos", i32([[c["log"]] for c in chs])),
        ("ch_units", i32([[c["unit"], c["unit_mul"]] for c in chs])),
        ("ch_pos", f64([list(c["pos"]) for c in chs])),
        ("ch_cals", f64([[c["range"], 1.0 if c["name"].lower() == "sti 014" else c["cal"]]
                         for c in chs])),
    ]
    if raw.trans is not None:
        fields.append(("meg_head_trans", raw.trans.copy()))
    if first_samp is not None:
        fields.append(("first_samp", i32([[first_samp]])))
    if calibrated:
        fields.append(("calibrated", f64([[1.0]])))
    return fields


def expected_vars(raw, orig_file, picks=None, tag="QAV", info_only=False, window=None,
                  calibrated=False):
    """[(variable, [(field, value)])] of a run over all or the picked channels;
    window: (from, to) as typed, either None when not given."""
    if picks is None:  # all channels, each one itself
        picks = list(range(len(raw.chs)))
    _, ncol = raw.layout()
    if info_only:
        return [(tag + "_raw_info", info_fields(raw, orig_file, picks, ncol,
                                                raw.buffer_table()))]
    first, count = raw.window(*window) if window is not None else (0, ncol)
    data = raw.matrix(picks, first, count, raw.factors(picks) if calibrated else None)
    return [(tag + "_raw", [("data", data)]),
            (tag + "_raw_info", info_fields(raw, orig_file, picks, count,
                                            first_samp=first if window is not None else None,
                                            calibrated=calibrated))]


def load_mat(path):
    """The MAT file as scipy reads it; characters are UTF-16 code units, as
    MATLAB keeps them (scipy's default decodes only their low bytes)."""
    return scipy.io.loadmat(path, squeeze_me=False, chars_as_strings=True,
                            struct_as_record=True, uint16_codec="utf-16-le")


def char_rows(rows):
    width = max((len(r) for r in rows), default=0)
    return [r.ljust(width) for r in rows]


class MatCase(unittest.TestCase):
    """A test case with a scratch folder and the checks of a run's output."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qav_e2e_")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        mode = "wb" if isinstance(data, bytes) else "w"
        with open(self.path(name), mode) as f:
            f.write(data)
        return self.path(name)

    def assertLines(self, result, expected):
        """Standard error line by line; the version line by its pattern."""
        got = [VERSION if VERSION_RE.fullmatch(line) else line for line in result.lines]
        self.assertEqual(got, expected, "standard error:\n" + result.stderr)

    def assertRun(self, result, status, expected_lines):
        self.assertEqual(result.stdout, b"", "standard output must stay empty")
        self.assertLines(result, expected_lines)
        self.assertEqual(result.status, status, result.stderr)

    def assertFailed(self, result, message, before=None):
        """Status 1, the message as the end of the last line, nothing on
        standard output; before: the lines expected ahead of it."""
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.status, 1, result.stderr)
        self.assertEqual(result.lines[-1], "", "standard error must end with a newline")
        if before is None:
            self.assertTrue(result.lines[-2].endswith(message),
                            "last line %r, expected %r" % (result.lines[-2], message))
        else:
            self.assertLines(result, before[:-1] + [before[-1] + message, ""])

    def assertDirHolds(self, names):
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(names))

    def convert_all(self, name):
        """Converts all channels of name into a MAT file beside it, checks the
        run's status and standard error and the file against the model, and
        returns the expected variables."""
        mat = name.replace(".fif", ".mat")
        res = run(["--raw", name, "--mat", mat], self.dir)
        raw = ff.RawFile(self.path(name))
        expected = expected_vars(raw, name)
        self.assertRun(res, 0, success_lines(name, raw, mat=mat, tag_fields=expected[1][1]))
        self.assertMat(self.path(mat), expected)
        return expected

    def assertMat(self, path, expected):
        """Variables in order; fields in order; classes, shapes and values
        (floats bit for bit; characters with blank padding)."""
        self.assertEqual([(n, s, c) for n, s, c in scipy.io.whosmat(path)],
                         [(n, (1, 1), "struct") for n, _ in expected])
        mat = load_mat(path)
        for name, fields in expected:
            s = mat[name]
            self.assertEqual(s.shape, (1, 1), name)
            self.assertEqual(list(s.dtype.names), [f for f, _ in fields], name)
            for fname, want in fields:
                got = s[0, 0][fname]
                label = "%s.%s" % (name, fname)
                if isinstance(want, list):
                    self.assertEqual(got.dtype.kind, "U", label)
                    self.assertEqual(list(got), char_rows(want), label)
                else:
                    self.assertArray(got, want, label)

    def assertArray(self, got, want, label):
        self.assertEqual(got.dtype, want.dtype, label)
        self.assertEqual(got.shape, want.shape, label)
        same = np.ascontiguousarray(got).view(np.uint8) == np.ascontiguousarray(want).view(np.uint8)
        if not same.all():
            bad = np.argwhere(got != want)[:5].tolist()
            self.fail("%s: values differ, first at %s" % (label, bad))
