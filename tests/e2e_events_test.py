#!/usr/bin/python3
"""End-to-end events: the changes of the trigger channel listed in the
description (--events, --events-channel), on generated files with trigger
pulses of known codes at known samples. Each run's events are compared with
numpy's changes of the trigger channel's row in the data of the same run
(or, where the channel is not picked, of a run that picks it), and with the
changes the pulses were made to give; the standard error line by line; the
refusals exact; the field as scipy, octave-cli and matdump read it.

usage: e2e_events_test.py CONVERTER GENERATOR [unittest options]
"""
import sys

sys.dont_write_bytecode = True  # keep the source folder clean

import os
import subprocess
import unittest

import numpy as np

import e2e_fiff as ff
import e2e_run as er
from e2e_run import MatCase

OCTAVE = "/usr/bin/octave-cli"
MATDUMP = "/usr/bin/matdump"

# Five buffers of 100 samples at 1000 Hz; the trigger channel STI 014 last.
# Pulses at the first and the last sample, two adjacent ones, one across
# the edge of the first two buffers, one whose code rounds to 0.
PULSES = ["0:5:3", "50:1:10", "60:2:10", "95:7:10", "300:0.4:5", "420:-1.5:4", "499:9"]


def stored_code(code, float_samples):
    """The value the trigger channel holds for a pulse's code: the generator
    rounds it for integer samples (halves away from zero)."""
    return code if float_samples else float(np.sign(code) * np.floor(abs(code) + 0.5))


def pulse_events(pulses, nsamp, float_samples=False, first=0, end=None, skipped=()):
    """The changes the pulses give in samples first .. end - 1, each value
    as the converter counts it (the nearest integer, halves away from
    zero), zeros in the skipped (start, stop) stretches."""
    end = nsamp if end is None else end
    row = np.zeros(nsamp)
    for p in pulses:
        at, code, length = (p.split(":") + ["1"])[:3]
        at, length = int(at), int(length)
        row[at:at + length] = stored_code(float(code), float_samples)
    for start, stop in skipped:
        row[start:stop] = 0
    return changes(row[first:end], first)


def changes(row, first):
    """numpy's changes of a trigger row whose first column is sample first:
    (sample, before, after) rows, float samples as their nearest integer
    (halves away from zero), NaN as 0."""
    v = np.asarray(row, dtype=np.float64)
    v = np.where(np.isnan(v), 0.0, np.sign(v) * np.floor(np.abs(v) + 0.5))
    at = np.flatnonzero(np.diff(v)) + 1
    return np.column_stack([at + first, v[at - 1], v[at]]).astype(np.float64).reshape(-1, 3)


def with_events(lines, channel, nevents):
    """A successful run's standard error with the banner's events line and
    the description's events line."""
    out = list(lines)
    out.insert(out.index("Raw data info read"), "Find events on channel %s." % channel)
    out.insert(len(out) - 2, "\tevents (%d)...done." % nevents)
    return out


class Events(MatCase):
    def convert(self, raw_name, extra, window=None, sel=None, names=None, picks=None,
                pick=None, channel="STI 014", info_only=False):
        """Runs the converter with --events (and extra) into out.mat; checks
        the standard error and every variable against the model with the
        events field last, and returns (events, the data matrix)."""
        args = ["--raw", raw_name, "--mat", "out.mat"] + extra
        if window is not None:
            args += [a for flag, t in zip(("--from", "--to"), window) if t is not None
                     for a in (flag, t)]
        res = er.run(args, self.dir)
        self.assertEqual(res.status, 0, res.stderr)
        raw = ff.RawFile(self.path(raw_name))
        got = er.load_mat(self.path("out.mat"))["QAV_raw_info"][0, 0]["events"]
        expected = er.expected_vars(raw, raw_name, picks=picks, window=window,
                                    info_only=info_only)
        expected[-1][1].append(("events", got.copy()))
        lines = er.success_lines(raw_name, raw, mat="out.mat", sel=sel, names=names, pick=pick,
                                 tag_fields=[f for f in expected[-1][1] if f[0] != "events"],
                                 window=window, info_only=info_only)
        self.assertRun(res, 0, with_events(lines, channel, len(got)))
        self.assertMat(self.path("out.mat"), expected)
        self.assertEqual(got.dtype, np.float64)
        self.assertEqual(got.shape[1:], (3,))
        data = None if info_only else expected[0][1][0][1]
        return got, data

    def assertEvents(self, got, want):
        self.assertArray(got, np.asarray(want, dtype=np.float64).reshape(-1, 3), "events")

    def test_pulses_in_every_sample_type(self):
        for type_ in (2, 3, 4, 16):
            with self.subTest(type=type_):
                name = er.small_sample(self.dir, "t%d.fif" % type_, seconds=0.5, type=type_,
                                       pulse=PULSES)
                got, data = self.convert(os.path.basename(name), ["--events"])
                self.assertEvents(got, changes(data[-1], 0))
                self.assertEvents(got, pulse_events(PULSES, 500, float_samples=type_ == 4))

    def test_known_events_of_the_pulses(self):
        # Written out once, so that the model's rounding cannot hide a
        # shared mistake: the float file keeps -1.5 (rounded to -2), the
        # 16-bit one stores -2.
        name = er.small_sample(self.dir, seconds=0.5, type=4, pulse=PULSES)
        got, _ = self.convert(os.path.basename(name), ["--events"])
        self.assertEvents(got, [[3, 5, 0], [50, 0, 1], [60, 1, 2], [70, 2, 0], [95, 0, 7],
                                [105, 7, 0], [420, 0, -2], [424, -2, 0], [499, 0, 9]])

    def test_skip_edges_are_events(self):
        # Buffer 2 (samples 200 .. 299) skipped inside a pulse of 150 .. 349.
        pulses = ["150:4:200", "260:8:5"]
        er.small_sample(self.dir, seconds=0.5, skip=["2:1"], pulse=pulses)
        got, data = self.convert("raw.fif", ["--events"])
        self.assertEvents(got, changes(data[-1], 0))
        self.assertEvents(got, [[150, 0, 4], [200, 4, 0], [300, 0, 4], [350, 4, 0]])

    def test_window_starting_inside_a_pulse(self):
        pulses = ["100:6:50", "399:2:5"]
        er.small_sample(self.dir, seconds=0.5, skip=["3:1"], pulse=pulses)
        # Samples 300 .. 399 are skipped: the pulse at 399 shows from 400 on.
        # Windows that start inside the pulse of 100 .. 149, where it ends,
        # and inside the skip.
        cases = [(("0.12", "0.4"), [[150, 6, 0]]),
                 (("0.12", None), [[150, 6, 0], [400, 0, 2], [404, 2, 0]]),
                 ((None, "0.1005"), [[100, 0, 6]]),
                 (("0.15", "0.401"), [[400, 0, 2]]),
                 (("0.35", None), [[400, 0, 2], [404, 2, 0]])]
        for window, want in cases:
            with self.subTest(window=window):
                got, data = self.convert("raw.fif", ["--events"], window=window)
                first, _ = ff.RawFile(self.path("raw.fif")).window(*window)
                self.assertEvents(got, changes(data[-1], first))
                self.assertEvents(got, want)

    def test_unpicked_trigger_channel_reads_each_buffer_once(self):
        er.small_sample(self.dir, seconds=0.5, pulse=PULSES)
        whole, _ = self.convert("raw.fif", ["--events"])
        names = ["EEG 001"]
        got, data = self.convert("raw.fif", ["--events", "--pick", "eeg"], names=names,
                                 picks=[2], pick="eeg")
        self.assertEqual(data.shape, (1, 500))
        self.assertEvents(got, whole)
        self.write("sel.txt", "MEG 0002\n")
        got, data = self.convert("raw.fif", ["--events", "--sel", "sel.txt"], sel="sel.txt",
                                 names=["MEG 0002"], picks=[1], window=("0.1", "0.3"))
        self.assertEvents(got, whole[(whole[:, 0] > 100) & (whole[:, 0] < 300)])

    def test_channel_chosen_by_name(self):
        # The trigger channel "sti 001" and beside it "STI 001" (the second
        # stimulus channel, with a pulse of codes 1 to 4 every second).
        er.small_sample(self.dir, seconds=2.5, bufsize=500, stim=2, trigger_name="sti 001",
                        pulse=["10:3:5"])
        raw = ff.RawFile(self.path("raw.fif"))
        self.assertEqual([c["name"] for c in raw.chs[-2:]], ["sti 001", "STI 001"])
        cases = [("STI 001", -1), ("sti 001", -2), ("Sti 001", -2)]
        for channel, row in cases:
            with self.subTest(channel=channel):
                got, data = self.convert("raw.fif", ["--events-channel", channel],
                                         channel=channel)
                self.assertEvents(got, changes(data[row], 0))
        got, _ = self.convert("raw.fif", ["--events-channel", "sti 001", "--events"],
                              channel="sti 001")
        self.assertEvents(got, [[10, 0, 3], [15, 3, 0]])

    def test_info_lists_the_events_of_the_whole_file(self):
        er.small_sample(self.dir, seconds=0.5, skip=["2:1"], pulse=["150:4:200"])
        raw = ff.RawFile(self.path("raw.fif"))
        res = er.run(["--raw", "raw.fif", "--mat", "out.mat", "--info", "--events", "--from",
                      "0.3"], self.dir)
        expected = er.expected_vars(raw, "raw.fif", info_only=True)
        want = np.array([[150, 0, 4], [200, 4, 0], [300, 0, 4], [350, 4, 0]], dtype=np.float64)
        expected[-1][1].append(("events", want))
        lines = er.success_lines("raw.fif", raw, mat="out.mat", info_only=True,
                                 tag_fields=expected[-1][1][:-1])
        lines[lines.index("Raw data info read") + 2:
              lines.index("Raw data info read") + 2] = er.reading(4, 500)
        self.assertRun(res, 0, with_events(lines, "STI 014", 4))
        self.assertMat(self.path("out.mat"), expected)

    def test_refusals(self):
        er.small_sample(self.dir, "nostim.fif", stim=0)
        er.small_sample(self.dir, "trig.fif", trigger_name="Trig")
        cases = [
            (["--raw", "nostim.fif", "--events"], "nostim.fif", "STI 014"),
            (["--raw", "trig.fif", "--events", "--info"], "trig.fif", "STI 014"),
            (["--raw", "trig.fif", "--events-channel", "Trig "], "trig.fif", "Trig "),
            (["--raw", "trig.fif", "--events-channel", ""], "trig.fif", ""),
        ]
        for args, raw, channel in cases:
            with self.subTest(args=args):
                res = er.run(args + ["--mat", "out.mat"], self.dir)
                lines = er.banner(raw, mat="out.mat") + [
                    "Find events on channel %s." % channel, "Raw data info read",
                    "No trigger channel called %s in this file." % channel, ""]
                self.assertRun(res, 1, lines)
                self.assertNotIn("out.mat", os.listdir(self.dir))
        res = er.run(["--raw", "trig.fif", "--events-channel"], self.dir)
        self.assertRun(res, 1, ["--events-channel: argument required.", ""])
        # An empty result is a 0 x 3 matrix.
        got, _ = self.convert("trig.fif", ["--events-channel", "trig"], channel="trig",
                              window=("0.0005", "0.003"))
        self.assertEqual(got.shape, (0, 3))


class Readers(MatCase):
    """The events field as octave-cli and matdump see it."""

    def setUp(self):
        super().setUp()
        er.small_sample(self.dir, seconds=0.5, type=4, pulse=PULSES)
        res = er.run(["--raw", "raw.fif", "--mat", "out.mat", "--events"], self.dir)
        self.assertEqual(res.status, 0, res.stderr)
        self.want = pulse_events(PULSES, 500, float_samples=True)

    @unittest.skipUnless(os.path.exists(OCTAVE), "octave-cli is not installed")
    def test_octave(self):
        script = ('load("out.mat"); e = QAV_raw_info.events; '
                  'printf("%s %s\\n", class(e), sprintf("%d ", size(e))); '
                  'printf("%.17g ", e(:)); printf("\\n");')
        proc = subprocess.run([OCTAVE, "--no-history", "-q", "--no-gui", "--eval", script],
                              cwd=self.dir, capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, "")
        head, values = proc.stdout.splitlines()
        self.assertEqual(head.split(), ["double", str(len(self.want)), "3"])
        self.assertEqual([float(v) for v in values.split()], list(self.want.T.ravel()))

    @unittest.skipUnless(os.path.exists(MATDUMP), "matdump is not installed")
    def test_matdump(self):
        proc = subprocess.run([MATDUMP, "-d", "out.mat", "QAV_raw_info.events"], cwd=self.dir,
                              capture_output=True, text=True, timeout=60)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        table = [[float(v) for v in line.split()] for line in proc.stdout.splitlines()]
        self.assertEqual(table, self.want.tolist())


if __name__ == "__main__":
    rest = er.set_programs(sys.argv)
    unittest.main(argv=[sys.argv[0]] + rest)
