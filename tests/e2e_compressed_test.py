#!/usr/bin/python3
"""Version 7 files (--mat-version 7): every variable a compressed element
whose zlib stream inflates to exactly the element of the version 6 file of
the same run. Each reader (scipy.io.loadmat, octave-cli, matdump; one that is
not installed is skipped) sees the same values in both files; each element
inflated by Python's zlib equals the version 6 element and its Adler-32
checks out; one compressing thread and several give the same file; an
interrupted run and a full disk leave what they leave for version 6; the
option's refusals are exact.

usage: e2e_compressed_test.py CONVERTER GENERATOR [unittest options]
"""
import sys

sys.dont_write_bytecode = True  # keep the source folder clean

import os
import shutil
import signal
import struct
import subprocess
import tempfile
import unittest
import zlib

import numpy as np

import e2e_fiff as ff
import e2e_output_test as eo
import e2e_run as er
import e2e_signals_test as es
import mat_readers_test as mr
from e2e_run import MatCase

V7 = ["--mat-version", "7"]


def elements(path):
    """The top-level elements after the header: (type, whole element)."""
    with open(path, "rb") as f:
        data = f.read()
    out, at = [], 128
    while at < len(data):
        kind, n = struct.unpack_from("<II", data, at)
        out.append((kind, data[at:at + 8 + n]))
        at += 8 + n
    assert at == len(data), "the last element goes past the end of %s" % path
    return out


def body(path):
    """The file after the header's text, which holds the time of writing."""
    with open(path, "rb") as f:
        return f.read()[116:]


def version_line(lines, value):
    """Standard error of a run with --mat-version value: the banner line
    follows the output file line."""
    at = [k for k, line in enumerate(lines) if str(line).startswith("matlab output file")][0]
    return lines[:at + 1] + ["MAT-file version       = %s" % value] + lines[at + 1:]


def run_env(args, cwd, **env):
    """er.run with changes to the environment."""
    saved = {k: os.environ.get(k) for k in env}
    os.environ.update(env)
    try:
        return er.run(args, cwd)
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


class SameAsVersionSix(unittest.TestCase):
    """Pairs of files of the same run, version 6 and version 7."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qav_e2e_v7_")
        d = cls.dir
        for t in (2, 3, 4, 16):
            er.small_sample(d, "type%d.fif" % t, type=t, seconds=0.4, skip=["1:1"])
        # Five pieces of samples: the data variable is cut and joined.
        er.generate(d, "big.fif", meg=40, eeg=4, stim=1, seconds=30, sfreq=2000, bufsize=2000,
                    realistic_meg=True)
        cases = [("type%d" % t, "type%d.fif" % t, []) for t in (2, 3, 4, 16)] + [
            ("window", "type2.fif", ["--from", "0.15", "--to", "0.333"]),
            ("pick", "type3.fif", ["--pick", "stim,meg", "--tag", "run1"]),
            ("calibrated", "type16.fif", ["--calibrated", "--from", "0.1"]),
            ("info", "type4.fif", ["--info"]),
            ("big", "big.fif", [])]
        cls.pairs = []
        for label, raw, extra in cases:
            files = []
            for version in ("6", "7"):
                mat = "%s_v%s.mat" % (label, version)
                args = ["--raw", raw, "--mat", mat] + extra
                res = er.run(args + (V7 if version == "7" else []), d)
                if res.status != 0:
                    raise AssertionError("%s: conversion failed:\n%s" % (mat, res.stderr))
                files.append((os.path.join(d, mat), res))
            cls.pairs.append((label, files[0], files[1]))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_progress_differs_only_by_the_banner_line(self):
        for label, (_, r6), (_, r7) in self.pairs:
            with self.subTest(label):
                lines6 = [line.replace("_v6.mat", "_v7.mat") for line in r6.lines]
                self.assertEqual(r7.lines, version_line(lines6, "7"))

    def test_each_element_inflates_to_the_version_six_element(self):
        for label, (p6, _), (p7, _) in self.pairs:
            with self.subTest(label):
                with open(p6, "rb") as a, open(p7, "rb") as b:
                    h6, h7 = a.read(128), b.read(128)
                self.assertEqual(h7[116:], h6[116:])
                self.assertTrue(h7.startswith(b"MATLAB 5.0 MAT-file, Platform: "))
                plain, packed = elements(p6), elements(p7)
                self.assertEqual([k for k, _ in plain], [14] * len(plain))
                self.assertEqual([k for k, _ in packed], [15] * len(plain))
                for (_, v6), (_, v7) in zip(plain, packed):
                    stream = v7[8:]
                    self.assertEqual(zlib.decompress(stream), v6)
                    self.assertEqual(struct.unpack(">I", stream[-4:])[0], zlib.adler32(v6))
        big6, big7 = [(p6, p7) for label, (p6, _), (p7, _) in self.pairs if label == "big"][0]
        self.assertGreater(os.path.getsize(big6), 4 << 20)
        self.assertLess(os.path.getsize(big7), os.path.getsize(big6))

    def test_scipy_reads_the_same_values(self):
        for label, (p6, _), (p7, _) in self.pairs:
            with self.subTest(label):
                a, b = er.load_mat(p6), er.load_mat(p7)
                names = [n for n in a if not n.startswith("__")]
                self.assertEqual([n for n in b if not n.startswith("__")], names)
                for name in names:
                    self.assertEqual(a[name].dtype.names, b[name].dtype.names)
                    for field in a[name].dtype.names:
                        x, y = a[name][0, 0][field], b[name][0, 0][field]
                        self.assertEqual((x.dtype, x.shape), (y.dtype, y.shape), field)
                        self.assertTrue(np.array_equal(x, y), "%s.%s" % (name, field))

    @unittest.skipUnless(os.path.exists(mr.OCTAVE), "octave-cli is not installed")
    def test_octave_reads_the_same_values(self):
        for label, (p6, _), (p7, _) in self.pairs:
            if label == "big":
                continue  # printing every sample takes octave long
            with self.subTest(label):
                (v6, w6), (v7, w7) = mr.octave_view(p6), mr.octave_view(p7)
                self.assertEqual((w6, w7), ("", ""), "octave-cli complained")
                self.assertEqual(v7.vars, v6.vars)
        # The big file's data, summed by octave.
        for p in [(p6, p7) for label, (p6, _), (p7, _) in self.pairs if label == "big"][0]:
            proc = subprocess.run([mr.OCTAVE, "--no-history", "-q", "--no-gui", "--eval",
                                   'S = load("%s"); printf("%%d %%d\\n", sum(double(S.QAV_raw.'
                                   'data(:))), size(S.QAV_raw.data, 2));' % p],
                                  capture_output=True, text=True, timeout=300)
            self.assertEqual(proc.stderr, "")
            if p.endswith("_v6.mat"):
                want = proc.stdout
            else:
                self.assertEqual(proc.stdout, want)

    @unittest.skipUnless(os.path.exists(mr.MATDUMP), "matdump is not installed")
    def test_matdump_reads_the_same_values(self):
        for label, (p6, _), (p7, _) in self.pairs:
            if label == "big":
                continue
            with self.subTest(label):
                mat = er.load_mat(p6)
                fields = [(n, [(f, None) for f in mat[n].dtype.names])
                          for n in mat if not n.startswith("__")]
                (v6, e6), (v7, e7) = mr.matdump_view(p6, fields), mr.matdump_view(p7, fields)
                self.assertEqual((e6, e7), ([], []))
                self.assertEqual(v7.vars, v6.vars)


class Threads(MatCase):
    def test_one_thread_and_several_write_the_same_file(self):
        er.generate(self.dir, "raw.fif", meg=30, eeg=2, stim=1, seconds=60, sfreq=1000,
                    bufsize=1000)
        files = {}
        for threads in ("1", "2", "4"):
            mat = "t%s.mat" % threads
            res = run_env(["--raw", "raw.fif", "--mat", mat] + V7, self.dir, QAV_THREADS=threads)
            self.assertEqual(res.status, 0, res.stderr)
            files[threads] = body(self.path(mat))
        self.assertGreater(len(files["1"]), 3 << 20)
        self.assertEqual(files["2"], files["1"])
        self.assertEqual(files["4"], files["1"])

    def test_pipe_gets_the_same_file(self):
        er.small_sample(self.dir, seconds=3)
        res = er.run(["--raw", "raw.fif", "--mat", "out.mat"] + V7, self.dir)
        self.assertEqual(res.status, 0, res.stderr)
        proc = subprocess.run([er.ARGV0, "--raw", "raw.fif", "--mat", "/dev/stdout"] + V7,
                              executable=er.PROGRAMS["converter"], cwd=self.dir,
                              capture_output=True, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout[116:], body(self.path("out.mat")))


class Refusals(MatCase):
    def test_other_values_are_refused_before_anything_is_read(self):
        for value in ("5", "", "v7", "07", "6 ", "7.0"):
            with self.subTest(value=value):
                res = er.run(["--raw", "missing.fif", "--mat", "out.mat", "--mat-version", value],
                             self.dir)
                self.assertRun(res, 1, ["--mat-version: 6, 7 or 7.3, not %s" % value, ""])
                self.assertDirHolds([])
        res = er.run(["--raw", "missing.fif", "--mat-version"], self.dir)
        self.assertRun(res, 1, ["--mat-version: argument required.", ""])

    def test_limit_of_a_variable_is_its_uncompressed_size(self):
        # One byte over 2 GiB of version 6 content, refused before anything
        # is read with the message version 6 gives.
        chs = ff.simple_channels(4)
        self.write("raw.fif", ff.make_raw(chs, [("data", 2, ff.ramp(100, 4)), ("skip", 2684353),
                                                ("data", 2, ff.ramp(37, 4))]))
        res = er.run(["--raw", "raw.fif", "--mat", "out.mat"] + V7, self.dir)
        raw = ff.RawFile(self.path("raw.fif"))
        lines = version_line(er.banner("raw.fif", None, "out.mat"), "7") + [
            "Raw data info read"] + er.pick_report([c["name"] for c in raw.chs], raw.nchan)
        self.assertRun(res, 1, lines + [
            "Raw data too large for a MAT file variable (2147483648 bytes); write --mat-version "
            "7.3, or convert fewer channels or a shorter window", ""])
        self.assertDirHolds(["raw.fif"])

    def test_version_six_is_the_default_and_named_in_the_banner_only_when_given(self):
        er.small_sample(self.dir)
        plain = er.run(["--raw", "raw.fif", "--mat", "a.mat"], self.dir)
        six = er.run(["--raw", "raw.fif", "--mat", "b.mat", "--mat-version", "6"], self.dir)
        self.assertEqual(plain.status, 0, plain.stderr)
        self.assertNotIn("MAT-file version", plain.stderr)
        self.assertEqual(six.lines,
                         version_line([l.replace("a.mat", "b.mat") for l in plain.lines], "6"))
        self.assertEqual(body(self.path("a.mat")), body(self.path("b.mat")))


class InterruptedVersionSeven(es.Interrupted):
    """The runs of e2e_signals_test, on a version 7 output."""

    @classmethod
    def setUpClass(cls):
        cls.data_dir = tempfile.mkdtemp(prefix="qav_e2e_v7_signals_")
        raw = er.generate(cls.data_dir, "raw.fif", meg=60, eeg=3, stim=1, seconds=800,
                          sfreq=1000, bufsize=1000)
        cls.args = ["--raw", raw, "--mat", "out.mat"] + V7
        ref_dir = os.path.join(cls.data_dir, "ref")
        os.mkdir(ref_dir)
        res = er.run(cls.args, ref_dir)
        assert res.status == 0, res.stderr
        cls.progress = res.stderr.encode("utf-8", "surrogateescape")
        cls.reference = os.path.join(ref_dir, "out.mat")
        cls.full_size = os.path.getsize(cls.reference)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.data_dir, ignore_errors=True)

    def test_killed_and_terminated_runs_leave_the_folder_as_it_was(self):
        if not es.keeps_unnamed_files(self.dir):
            self.skipTest("the file system of %s keeps no unnamed files" % self.dir)
        self.check_interrupted(signal.SIGKILL)
        self.check_interrupted(signal.SIGTERM)

    def test_interrupt_removes_the_hidden_file(self):
        self.named = True
        self.check_interrupted(signal.SIGINT)

    test_sigpipe_does_not_end_the_run = es.RunsThatGoOn.test_sigpipe_does_not_end_the_run


class WriteFailures(MatCase):
    """A full disk, a file size limit and a device without room, as for
    version 6: the system's reason, and the earlier file kept."""

    def setUp(self):
        super().setUp()
        # 24 channels, 30 s: 1.4 MB of samples, two pieces.
        er.generate(self.dir, "raw.fif", meg=20, eeg=3, stim=1, seconds=30, sfreq=1000,
                    bufsize=1000)
        self.old = self.write("out.mat", es.OLD)

    def assertFailedWith(self, res, message):
        self.assertEqual(res.stdout, b"")
        self.assertEqual(res.status, 1, res.stderr)
        self.assertEqual(res.lines[-1], "")
        last = res.lines[-2]
        self.assertTrue(last.endswith(message), last)
        # When the reading, or the data variable, was being written.
        self.assertTrue(last.startswith("Reading data.") or last.startswith("\tRaw data..."),
                        last)

    def test_full_file_system(self):
        if shutil.which("unshare") is None:
            self.skipTest("no unshare")
        os.mkdir(self.path("small"))
        namespace = ["unshare", "--mount"] + (["--map-root-user"] if os.geteuid() else [])
        args = namespace + ["bash", "-c", eo.SMALL_FS, "small_fs", "300k", self.path("small"),
                            self.old, er.PROGRAMS["converter"], "--raw", "../raw.fif",
                            "--mat", "out.mat"] + V7
        proc = subprocess.run(args, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
        if not os.path.exists(self.path("small.listing")):
            self.skipTest("no file system of its own can be mounted here: " +
                          proc.stderr.decode("utf-8", "replace").strip())
        self.assertFailedWith(er.Result(proc),
                              "Could not write file out.mat : No space left on device")
        with open(self.path("small.listing")) as f:
            self.assertEqual(f.read().split(), ["out.mat"])
        with open(self.path("small.kept"), "rb") as f:
            self.assertEqual(f.read(), es.OLD)

    def test_file_size_limit(self):
        res = er.run(["--raw", "raw.fif", "--mat", "out.mat"] + V7, self.dir,
                     preexec_fn=eo.file_size_limit(200000))
        self.assertFailedWith(res, eo.WRITE_LIMIT_MESSAGE)
        with open(self.old, "rb") as f:
            self.assertEqual(f.read(), es.OLD)
        self.assertDirHolds(["raw.fif", "out.mat"])

    def test_device_without_room(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        res = er.run(["--raw", "raw.fif", "--mat", "/dev/full"] + V7, self.dir)
        self.assertFailedWith(res, "Could not write file /dev/full : No space left on device")


if __name__ == "__main__":
    rest = er.set_programs(sys.argv)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
