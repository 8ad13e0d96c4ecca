#!/usr/bin/python3
"""MAT files of version 7.3 (HDF5): every run checked against the version-6
output of the same run. h5py reads every variable, field, MATLAB_class,
shape and value of the 7.3 file, which must say what scipy reads from the
version-6 file; matdump prints both files alike; Octave loads the data and
the numeric fields alike. A calibrated output above 2 GiB is written and its
last samples are right; interrupted runs, a full file system and a file size
limit leave the earlier output alone and no file behind; a pipe or a device
is refused before anything is read; the options' refusals are exact.
Readers that are not installed are skipped.

usage: e2e_v73_test.py CONVERTER GENERATOR [unittest options]
"""
import sys

sys.dont_write_bytecode = True  # keep the source folder clean

import os
import resource
import shutil
import signal
import subprocess
import time
import unittest

import numpy as np

import e2e_fiff as ff
import e2e_output_test as eo
import e2e_run as er
import e2e_signals_test as es
from e2e_run import MatCase

try:
    import h5py
except ImportError:  # the comparison with the version-6 file needs it
    h5py = None

OLD = b"an earlier output\x00\xff" * 50
V73 = ["--mat-version", "7.3"]
# MATLAB's class name of each array type scipy gives for a version-6 field.
CLASS_OF = {np.dtype(np.float64): "double", np.dtype(np.float32): "single",
            np.dtype(np.int16): "int16", np.dtype(np.int32): "int32"}


def banner73(lines, mat, plain=False):
    """The banner of a 7.3 run: the version-6 lines with the format named
    after the output file."""
    at = lines.index("matlab output file     = %s" % mat) + 1
    return lines[:at] + ["MAT-file version       = 7.3%s" %
                         (", uncompressed" if plain else "")] + lines[at:]


class V73Case(MatCase):
    def setUp(self):
        super().setUp()
        if h5py is None:
            self.skipTest("h5py is not installed")

    def run_both(self, args, plain=False):
        """The run into v6.mat and into v73.mat; both succeed, their standard
        error the same but for the file name and the banner's format line."""
        r6 = er.run(args + ["--mat", "v6.mat"], self.dir)
        self.assertEqual(r6.status, 0, r6.stderr)
        extra = V73 + (["--nocompression"] if plain else [])
        r73 = er.run(args + ["--mat", "v73.mat"] + extra, self.dir)
        self.assertEqual(r73.status, 0, r73.stderr)
        want = [line.replace("v6.mat", "v73.mat") for line in r6.lines]
        self.assertEqual(r73.lines, banner73(want, "v73.mat", plain))
        return self.path("v6.mat"), self.path("v73.mat")

    # ---- h5py against scipy ----------------------------------------------

    def assertSameAsVersion6(self, v6, v73):
        mat = er.load_mat(v6)
        names = [n for n in mat if not n.startswith("__")]
        with open(v73, "rb") as f:
            head = f.read(128)
        self.assertEqual(head[124:128], b"\x00\x02IM")
        with h5py.File(v73, "r") as f:
            self.assertEqual(sorted(f.keys()), sorted(names))
            for name in names:
                self.assertStruct(f[name], mat[name], name)

    def assertStruct(self, group, s, label):
        self.assertIsInstance(group, h5py.Group, label)
        self.assertEqual(group.attrs["MATLAB_class"], b"struct", label)
        fields = [b"".join(chars).decode() for chars in group.attrs["MATLAB_fields"]]
        self.assertEqual(fields, list(s.dtype.names), label)
        self.assertEqual(sorted(group.keys()), sorted(fields), label)
        for fname in fields:
            self.assertField(group[fname], s[0, 0][fname], "%s.%s" % (label, fname))

    def assertField(self, d, want, label):
        cls = d.attrs["MATLAB_class"].decode()
        if want.dtype.kind == "U":  # a character matrix, rows as strings
            self.assertEqual(cls, "char", label)
            self.assertEqual(int(d.attrs["MATLAB_int_decode"]), 2, label)
            units = d[()]
            self.assertEqual(units.dtype, np.dtype("<u2"), label)
            rows = ["".join(chr(u) for u in units[:, i]) for i in range(units.shape[1])]
            self.assertEqual(rows, list(want), label)
            return
        self.assertEqual(cls, CLASS_OF[want.dtype], label)
        if want.size == 0:
            self.assertEqual(int(d.attrs["MATLAB_empty"]), 1, label)
            self.assertEqual(list(d[()]), list(want.shape), label)
            return
        self.assertNotIn("MATLAB_empty", d.attrs, label)
        got = d[()]
        self.assertEqual(got.shape, want.shape[::-1], label)
        self.assertArray(got.T, want, label)

    # ---- matdump and Octave ------------------------------------------------

    def assertMatdumpSame(self, v6, v73):
        if shutil.which("matdump") is None:
            return
        d6 = subprocess.run(["matdump", "-d", v6], capture_output=True, timeout=300)
        d73 = subprocess.run(["matdump", "-d", v73], capture_output=True, timeout=300)
        self.assertEqual(d73.returncode, 0, d73.stderr)
        self.assertEqual(d73.stderr, b"")
        self.assertTrue(d6.stdout)
        self.assertEqual(d73.stdout, d6.stdout, "matdump prints the two files differently")

    def assertOctaveSame(self, v6, v73):
        """Octave's loader (its version 7 reads single as double and char as
        uint16): every numeric field equal in value, the data too."""
        if shutil.which("octave-cli") is None:
            return
        script = r"""
a = load(getenv("QAV_V6")); b = load(getenv("QAV_V73")); bad = 0;
for v = fieldnames(a)'
  for f = fieldnames(a.(v{1}))'
    x = a.(v{1}).(f{1}); y = b.(v{1}).(f{1});
    if isnumeric(x) && !ischar(x) && !(isequal(size(x), size(y)) && all(double(x(:)) == double(y(:))))
      printf("differs: %s.%s\n", v{1}, f{1}); bad = 1;
    end
  end
end
exit(bad);
"""
        env = dict(os.environ, QAV_V6=v6, QAV_V73=v73)
        res = subprocess.run(["octave-cli", "--no-gui", "--quiet", "--eval", script], env=env,
                             capture_output=True, timeout=300)
        self.assertEqual(res.returncode, 0, res.stdout + res.stderr)


class SameAsVersion6(V73Case):
    """Every sample type, with a window, picks, --calibrated and --info."""

    def test_runs_of_every_sample_type(self):
        runs = [
            ("all", []),
            ("window and pick", ["--from", "0.35", "--to", "1.42", "--pick", "eeg,stim"]),
            ("calibrated window", ["--calibrated", "--from", "0.5"]),
            ("info", ["--info"]),
        ]
        for type_ in (2, 3, 4, 16):
            raw = er.generate(self.dir, "raw%d.fif" % type_, meg=5, eeg=3, stim=1, seconds=2,
                              bufsize=250, type=type_, skip=["3:2"])
            for label, opts in runs:
                for plain in (False, True) if label == "all" else (False,):
                    with self.subTest(type=type_, run=label, plain=plain):
                        v6, v73 = self.run_both(["--raw", os.path.basename(raw)] + opts, plain)
                        self.assertSameAsVersion6(v6, v73)
                        self.assertMatdumpSame(v6, v73)
                        if label in ("all", "calibrated window"):
                            self.assertOctaveSame(v6, v73)

    def test_selection_file_and_tag(self):
        er.small_sample(self.dir, seconds=1)
        self.write("sel.txt", "EEG 001\nMEG 0001\n")
        raw = ff.RawFile(self.path("raw.fif"))
        names = [c["name"] for c in raw.chs]
        self.write("sel.txt", "%s\n%s\n" % (names[2], names[0]))
        v6, v73 = self.run_both(["--raw", "raw.fif", "--sel", "sel.txt", "--tag", "Run_1"])
        self.assertSameAsVersion6(v6, v73)
        self.assertMatdumpSame(v6, v73)

    def test_data_are_chunks_of_whole_buffers_all_channels(self):
        # 20 channels x 1000 samples a buffer x 2 bytes: 40 kB a buffer.
        er.generate(self.dir, "raw.fif", meg=16, eeg=3, stim=1, seconds=60, bufsize=1000)
        for plain in (False, True):
            self.run_both(["--raw", "raw.fif"], plain)
            with h5py.File(self.path("v73.mat"), "r") as f:
                d = f["QAV_raw"]["data"]
                self.assertEqual(d.shape, (60000, 20))
                self.assertEqual(d.chunks[1], 20)
                self.assertEqual(d.chunks[0] % 1000, 0)
                self.assertLessEqual(d.chunks[0] * 20 * 2, 1 << 20)
                self.assertEqual(d.compression, None if plain else "gzip")
                raw = ff.RawFile(self.path("raw.fif"))
                self.assertArray(d[:, 7], raw.matrix([7])[0], "channel 7")
                self.assertArray(d[12345:23456, :].T, raw.matrix(list(range(20)), 12345, 11111),
                                 "a stretch")


class NoSizeLimit(V73Case):
    def test_calibrated_output_over_2_gib(self):
        # 150,000,200 samples of 4 channels as floats: 2.4 GB of data, nearly
        # all of it a skip, so the input is small and the output compresses.
        self.write("big.fif", ff.make_raw(ff.simple_channels(4), [
            ("data", 2, ff.ramp(100, 4)), ("skip", 1500000), ("data", 2, ff.ramp(100, 4, 7))]))
        if shutil.disk_usage(self.dir).free < (1 << 30):
            self.skipTest("less than 1 GiB free for the output")
        res = er.run(["--raw", "big.fif", "--mat", "big.mat", "--calibrated"] + V73, self.dir,
                     timeout=600)
        self.assertEqual(res.status, 0, res.stderr)
        raw = ff.RawFile(self.path("big.fif"))
        picks = [0, 1, 2, 3]
        _, ncol = raw.layout()
        self.assertEqual(ncol, 150000200)
        with h5py.File(self.path("big.mat"), "r") as f:
            d = f["QAV_raw"]["data"]
            self.assertEqual(d.shape, (ncol, 4))
            self.assertEqual(d.dtype, np.float32)
            self.assertGreater(d.size * 4, 2 << 30)
            for first in (0, ncol - 1000, 75000000):
                self.assertArray(d[first:first + 1000, :].T,
                                 raw.matrix(picks, first, 1000, raw.factors(picks)),
                                 "samples from %d" % first)
            self.assertEqual(int(f["QAV_raw_info"]["nsamp"][0, 0]), ncol)
        self.assertDirHolds(["big.fif", "big.mat"])
        # Version 6 refuses it and names the way out.
        res = er.run(["--raw", "big.fif", "--mat", "big6.mat", "--calibrated"], self.dir)
        self.assertFailed(res, "Raw data too large for a MAT file variable (%d bytes); write "
                          "--mat-version 7.3, or convert fewer channels or a shorter window"
                          % (152 + ncol * 4 * 4))


class FailuresLeaveNothing(V73Case):
    def setUp(self):
        super().setUp()
        er.generate(self.dir, "raw.fif", meg=40, eeg=10, stim=1, seconds=120, bufsize=1000)
        self.old = self.write("out.mat", OLD)
        self.inode = os.stat(self.old).st_ino

    def assertKept(self):
        with open(self.old, "rb") as f:
            self.assertEqual(f.read(), OLD, "the earlier file changed")
        self.assertEqual(os.stat(self.old).st_ino, self.inode, "the earlier file was replaced")
        self.assertDirHolds(["raw.fif", "out.mat"])

    def hidden(self):
        return [n for n in os.listdir(self.dir) if n.startswith(".out.mat.")]

    def test_signals_while_the_data_are_written(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            for plain in (False, True):
                with self.subTest(signal=sig, plain=plain):
                    args = [er.PROGRAMS["converter"], "--raw", "raw.fif", "--mat", "out.mat"] + \
                        V73 + (["--nocompression"] if plain else [])
                    proc = subprocess.Popen(args, cwd=self.dir, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL,
                                            preexec_fn=es.child_setup(()))
                    # Stopped as soon as its hidden file holds data chunks.
                    deadline = time.monotonic() + 60
                    caught = False
                    while proc.poll() is None and time.monotonic() < deadline:
                        names = self.hidden()
                        try:
                            big = names and os.stat(self.path(names[0])).st_size > (1 << 20)
                        except FileNotFoundError:
                            big = False
                        if big:
                            os.kill(proc.pid, signal.SIGSTOP)
                            caught = True
                            break
                        time.sleep(0.002)
                    if not caught:
                        proc.wait()
                        self.skipTest("the run ended before it could be stopped")
                    self.assertEqual(len(self.hidden()), 1)
                    os.kill(proc.pid, sig)
                    os.kill(proc.pid, signal.SIGCONT)
                    self.assertEqual(proc.wait(timeout=60), -sig)
                    self.assertKept()

    def test_file_size_limit_and_full_file_system(self):
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (3 << 20, 3 << 20))
        for plain in (False, True):
            with self.subTest(plain=plain):
                res = er.run(["--raw", "raw.fif", "--mat", "out.mat"] + V73 +
                             (["--nocompression"] if plain else []), self.dir, preexec_fn=limit)
                self.assertFailed(res, "Could not write file out.mat : File too large")
                self.assertKept()

        os.mkdir(self.path("small"))
        if shutil.which("unshare") is None:
            self.skipTest("no unshare")
        namespace = ["unshare", "--mount"] + (["--map-root-user"] if os.geteuid() else [])
        args = namespace + ["bash", "-c", eo.SMALL_FS, "small_fs", "2m", self.path("small"),
                            self.old, er.PROGRAMS["converter"], "--raw", "../raw.fif",
                            "--mat", "out.mat", "--nocompression"] + V73
        proc = subprocess.run(args, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
        if not os.path.exists(self.path("small.listing")):
            self.skipTest("no file system of its own can be mounted here: " +
                          proc.stderr.decode("utf-8", "replace").strip())
        res = er.Result(proc)
        self.assertEqual(res.status, 1, res.stderr)
        self.assertTrue(res.lines[-2].endswith(
            "Could not write file out.mat : No space left on device"), res.stderr)
        with open(self.path("small.listing")) as f:
            self.assertEqual(f.read().split(), ["out.mat"])
        with open(self.path("small.kept"), "rb") as f:
            self.assertEqual(f.read(), OLD)


class Refusals(MatCase):
    def test_pipe_and_devices_are_refused_before_anything_is_read(self):
        er.small_sample(self.dir)
        raw = ff.RawFile(self.path("raw.fif"))
        os.mkfifo(self.path("fifo"))
        for mat in ("/dev/null", "fifo", "/dev/stdout"):
            with self.subTest(mat=mat):
                res = er.run(["--raw", "raw.fif", "--mat", mat] + V73, self.dir)
                before = banner73(er.banner("raw.fif", mat=mat), mat)
                self.assertRun(res, 1, before + [
                    "MAT-file version 7.3 must be written to a file that can seek: %s" % mat, ""])
        self.assertDirHolds(["raw.fif", "fifo"])
        del raw

    def test_option_refusals(self):
        er.small_sample(self.dir)
        cases = [
            (["--mat-version", "7.30"], "--mat-version: 6, 7 or 7.3, not 7.30"),
            (["--mat-version", ""], "--mat-version: 6, 7 or 7.3, not "),
            (["--nocompression", "--mat-version", "7"],
             "--nocompression needs --mat-version 7.3."),
            (["--nocompression"], "--nocompression needs --mat-version 7.3."),
            (["--nocompression", "--mat-version", "6"],
             "--nocompression needs --mat-version 7.3."),
            (["--mat-version"], "--mat-version: argument required."),
        ]
        for opts, message in cases:
            with self.subTest(opts=opts):
                res = er.run(["--raw", "raw.fif", "--mat", "out.mat"] + opts, self.dir)
                self.assertRun(res, 1, [message, ""])
        self.assertDirHolds(["raw.fif"])


if __name__ == "__main__":
    rest = er.set_programs(sys.argv)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
