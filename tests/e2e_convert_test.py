#!/usr/bin/python3
"""End-to-end conversions: the built converter on small files, checked for
exit status, standard error line by line, an empty standard output and the
MAT contents as scipy reads them, against what an independent reader finds in
the FIFF file.

usage: e2e_convert_test.py CONVERTER GENERATOR [unittest options]
"""
import sys

sys.dont_write_bytecode = True  # keep the source folder clean

import os
import pty
import shutil
import stat
import struct
import subprocess
import time
import tty
import unittest

import numpy as np

import e2e_fiff as ff
import e2e_run as er
from e2e_run import MatCase


class SampleTypes(MatCase):
    def test_every_sample_type_converts_in_its_own_width(self):
        cases = [  # type, directory, matrix class
            (2, "stored", np.int16), (3, "stored", np.int32), (4, "stored", np.float32),
            (16, "stored", np.int16), (16, "none", np.int16), (4, "none", np.float32)]
        for type_, directory, cls in cases:
            with self.subTest(type=type_, directory=directory):
                name = "t%d_%s.fif" % (type_, directory)
                er.small_sample(self.dir, name, type=type_, directory=directory)
                expected = self.convert_all(name)
                data = expected[0][1][0][1]
                self.assertEqual(data.dtype, cls)
                self.assertEqual(data.shape, (4, 250))  # two full buffers and a half one
                self.assertTrue(np.count_nonzero(data[:3]) > 600, "samples look empty")


class Selection(MatCase):
    def setUp(self):
        super().setUp()
        er.small_sample(self.dir)
        self.raw = ff.RawFile(self.path("raw.fif"))

    def convert(self, lines, names, picks):
        self.write("sel.txt", lines)
        res = er.run(["--raw", "raw.fif", "--sel", "sel.txt", "--mat", "out.mat"], self.dir)
        expected = er.expected_vars(self.raw, "raw.fif", picks=picks)
        self.assertRun(res, 0, er.success_lines("raw.fif", self.raw, mat="out.mat",
                                                sel="sel.txt", names=names,
                                                tag_fields=expected[1][1]))
        self.assertMat(self.path("out.mat"), expected)
        return expected

    def test_case_repeats_comments_and_blank_lines(self):
        text = ("# picks for the test\nmeg 0002\n\n   \nsti 014\nMEG 0002\n\t\r\n"
                "eeg 001\n#MEG 0001\nMeg 0001")  # the last line has no newline
        names = ["meg 0002", "sti 014", "MEG 0002", "eeg 001", "Meg 0001"]
        expected = self.convert(text, names, picks=[1, 3, 1, 2, 0])
        data = expected[0][1][0][1]
        info = dict(expected[1][1])
        self.assertEqual(info["nchan"].tolist(), [[5]])
        self.assertEqual(info["ch_names"], ["MEG 0002", "STI 014", "MEG 0002", "EEG 001",
                                            "MEG 0001"])
        self.assertTrue((data[0] == data[2]).all())
        for field in ("ch_types", "ch_lognos", "ch_units", "ch_pos", "ch_cals"):
            self.assertTrue((info[field][0] == info[field][2]).all(), field)

    def test_pick_report_breaks_after_every_eighth_name(self):
        names = ["MEG 0001", "MEG 0002", "EEG 001", "STI 014"] * 2 + ["eeg 001"]
        self.convert("\n".join(names) + "\n", names, picks=[0, 1, 2, 3] * 2 + [2])

    def test_as_many_names_as_channels_reads_as_all_channels(self):
        names = ["STI 014", "sti 014", "MEG 0001", "MEG 0001"]
        self.convert("\n".join(names) + "\n", names, picks=[3, 3, 0, 0])

    def test_missing_channel_fails_before_the_pick_report(self):
        self.write("sel.txt", "MEG 0001\nMEG 9999\nNOPE\n")
        res = er.run(["--raw", "raw.fif", "--sel", "sel.txt", "--mat", "out.mat"], self.dir)
        self.assertRun(res, 1, er.banner("raw.fif", "sel.txt", "out.mat") + [
            "Raw data info read", "3 channels read from sel.txt",
            "Didn't find channel called MEG 9999", ""])
        self.assertDirHolds(["raw.fif", "sel.txt"])

    def test_selection_of_comments_only_selects_nothing(self):
        self.write("sel.txt", "# nothing\n\n \t\n")
        res = er.run(["--raw", "raw.fif", "--sel", "sel.txt"], self.dir)
        self.assertRun(res, 1, er.banner("raw.fif", "sel.txt") + [
            "Raw data info read", "No channels selected in sel.txt", ""])

    def test_info_ignores_the_selection(self):
        res = er.run(["--raw", "raw.fif", "--sel", "absent.txt", "--info", "--mat", "i.mat"],
                     self.dir)
        self.assertEqual(res.status, 0, res.stderr)
        self.assertIn("select all channels", res.lines)


class Skips(MatCase):
    # seconds, skips (after B buffers, N of them), columns, zero columns
    CASES = [
        ("between", 0.4, ["1:2"], 400, (100, 300)),
        ("before", 0.4, ["0:2"], 200, None),
        ("after", 0.2, ["2:3"], 200, None),
        ("all three", 0.5, ["0:1", "2:2", "5:1"], 400, (100, 300)),
    ]

    def test_skips_become_zero_columns_only_between_buffers(self):
        for label, seconds, skips, ncol, zeros in self.CASES:
            with self.subTest(label):
                name = label.replace(" ", "_") + ".fif"
                er.small_sample(self.dir, name, seconds=seconds, skip=skips)
                expected = self.convert_all(name)
                data = expected[0][1][0][1]
                self.assertEqual(data.shape, (4, ncol))
                self.assertEqual(dict(expected[1][1])["nsamp"].tolist(), [[ncol]])
                if zeros:
                    self.assertFalse(data[:, zeros[0]:zeros[1]].any())
                    self.assertTrue(data[:3, zeros[0] - 1].all() and data[:3, zeros[1]].all())

    def test_info_lists_each_buffer_with_its_first_sample(self):
        er.small_sample(self.dir, seconds=0.4, skip=["1:2"])
        res = er.run(["--raw", "raw.fif", "--info", "--mat", "info.mat"], self.dir)
        raw = ff.RawFile(self.path("raw.fif"))
        expected = er.expected_vars(raw, "raw.fif", info_only=True)
        self.assertRun(res, 0, er.success_lines("raw.fif", raw, mat="info.mat",
                                                tag_fields=expected[0][1], info_only=True))
        self.assertMat(self.path("info.mat"), expected)
        bufs = dict(expected[0][1])["bufs"]
        positions = [t.pos + 16 for t in raw.buffers()]
        self.assertEqual(bufs.tolist(), [[2, positions[0], 0, 100], [2, positions[1], 300, 100]])


class Devices(MatCase):
    def test_raw_file_on_a_block_device(self):
        # fstat gives a block device's size as 0: the description's bounds
        # take the length of the device itself.
        if os.geteuid() != 0 or shutil.which("losetup") is None:
            self.skipTest("needs root and losetup")
        path = er.small_sample(self.dir)
        with open(path, "ab") as f:  # a loop device ends at a whole sector
            f.write(b"\0" * (-os.path.getsize(path) % 512))
        setup = subprocess.run(["losetup", "--find", "--show", "--read-only", path],
                               capture_output=True, text=True)
        if setup.returncode != 0:
            self.skipTest("no loop device: " + setup.stderr.strip())
        device = setup.stdout.strip()
        self.addCleanup(subprocess.run, ["losetup", "--detach", device], check=False)
        self.assertTrue(stat.S_ISBLK(os.stat(device).st_mode))
        res = er.run(["--raw", device, "--mat", "out.mat"], self.dir)
        raw = ff.RawFile(path)
        expected = er.expected_vars(raw, device)
        self.assertRun(res, 0, er.success_lines(device, raw, mat="out.mat",
                                                tag_fields=expected[1][1]))
        self.assertMat(self.path("out.mat"), expected)


class Options(MatCase):
    def setUp(self):
        super().setUp()
        er.small_sample(self.dir)
        self.raw = ff.RawFile(self.path("raw.fif"))

    def test_tag_names_both_variables(self):
        for tag, prefix in [("run1", "run1"), ("", "QAV"), ("x" * 54, "x" * 54)]:
            with self.subTest(tag=tag):
                res = er.run(["--raw", "raw.fif", "--mat", "out.mat", "--tag", tag], self.dir)
                expected = er.expected_vars(self.raw, "raw.fif", tag=prefix)
                self.assertRun(res, 0, er.success_lines("raw.fif", self.raw, mat="out.mat",
                                                        tag_fields=expected[1][1]))
                self.assertMat(self.path("out.mat"), expected)

    def test_without_mat_reads_everything_and_writes_nothing(self):
        res = er.run(["--raw", "raw.fif"], self.dir)
        self.assertRun(res, 0, er.success_lines("raw.fif", self.raw))
        self.assertIn("Reading data...[done]", res.lines)
        self.assertDirHolds(["raw.fif"])

    def test_info_without_mat_writes_nothing(self):
        res = er.run(["--info", "--raw", "raw.fif"], self.dir)
        self.assertRun(res, 0, er.success_lines("raw.fif", self.raw, info_only=True))
        self.assertDirHolds(["raw.fif"])


class Progress(MatCase):
    """The reading's progress: one line redrawn on a terminal, dots
    anywhere else."""

    def setUp(self):
        super().setUp()
        # 300 buffers of 10 samples of 6 channels: 120 bytes each.
        er.generate(self.dir, "raw.fif", meg=4, eeg=1, stim=1, seconds=3, bufsize=10)
        self.raw = ff.RawFile(self.path("raw.fif"))
        self.nbuf = len(self.raw.buffers())
        self.megabytes = sum(t.size for t in self.raw.buffers()) / 1e6

    def on_terminal(self, args, term):
        """Runs with standard error on a pseudo-terminal that passes bytes as
        they are; (status, what the terminal got, seconds taken)."""
        master, slave = pty.openpty()
        tty.setraw(slave)  # no newline turned into a carriage return and newline
        env = dict(os.environ, TERM=term)
        start = time.monotonic()
        with subprocess.Popen([er.ARGV0] + args, executable=er.PROGRAMS["converter"],
                              cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=slave, env=env) as proc:
            os.close(slave)
            got = b""
            while True:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the other side is closed
                    break
                if not chunk:
                    break
                got += chunk
            out = proc.stdout.read()
        seconds = time.monotonic() - start
        os.close(master)
        self.assertEqual(out, b"")
        return proc.returncode, got.decode("utf-8", "surrogateescape"), seconds

    def test_terminal_gets_one_line_redrawn_in_place(self):
        status, text, seconds = self.on_terminal(["--raw", "raw.fif", "--mat", "out.mat"],
                                                 "xterm")
        self.assertEqual(status, 0, text)
        vars_ = er.expected_vars(self.raw, "raw.fif")
        expected = er.success_lines("raw.fif", self.raw, mat="out.mat", tag_fields=vars_[1][1])
        at = expected.index("Reading data" + "." * self.nbuf + "[done]")
        lines = [er.VERSION if er.VERSION_RE.fullmatch(line) else line
                 for line in text.split("\n")]
        # Everything else as through a pipe.
        self.assertEqual(lines[:at] + lines[at + 1:], expected[:at] + expected[at + 1:], text)
        self.assertEqual(lines[at].split("\r")[0], "")
        draws = lines[at].split("\r")[1:]
        # The first state, the last one and the closing text; between them at
        # most ten a second.
        self.assertEqual(draws[0].rstrip(), "Reading data   0%% of %d buffers, 0.0 MB" % self.nbuf)
        self.assertRegex(draws[-1], r"^Reading data 100%% of %d buffers, %.1f MB, "
                         r"\d+\.\d MB/s \[done\]$" % (self.nbuf, self.megabytes))
        self.assertLessEqual(len(draws), 2 + 10 * seconds + 1)
        for draw in draws[1:-1]:
            self.assertRegex(draw, r"^Reading data +\d+% of \d+ buffers, [\d.]+ MB(, [\d.]+ "
                             r"MB/s(, \d+:\d\d left)?)? *$")
        self.assertMat(self.path("out.mat"), vars_)

    def test_dumb_terminal_and_pipe_get_the_dots(self):
        dots = "Reading data" + "." * self.nbuf + "[done]"
        status, text, _ = self.on_terminal(["--raw", "raw.fif"], "dumb")
        self.assertEqual(status, 0, text)
        self.assertIn(dots, text.split("\n"))
        self.assertNotIn("\r", text)
        res = er.run(["--raw", "raw.fif"], self.dir)
        self.assertRun(res, 0, er.success_lines("raw.fif", self.raw))
        self.assertIn(dots, res.lines)

    def test_failure_on_a_terminal_starts_a_line_of_its_own(self):
        # The last buffer promises more than it holds.
        with open(self.path("raw.fif"), "rb") as f:
            data = bytearray(f.read())
        last = self.raw.buffers()[-1]
        data[last.pos + 4:last.pos + 8] = struct.pack(">i", ff.T_INT)
        self.write("bad.fif", bytes(data))
        status, text, _ = self.on_terminal(["--raw", "bad.fif"], "xterm")
        self.assertEqual(status, 1, text)
        self.assertTrue(text.endswith(
            "\nData buffer at position %d does not match its directory entry\n" % last.pos),
            text[-300:])


class Description(MatCase):
    """Fields that depend on what the measurement info holds, in files
    written byte by byte."""

    def convert(self, name, data, picks=None):
        self.write(name, data)
        mat = name.replace(".fif", ".mat")
        res = er.run(["--raw", name, "--mat", mat], self.dir)
        raw = ff.RawFile(self.path(name))
        expected = er.expected_vars(raw, name, picks=picks)
        self.assertRun(res, 0, er.success_lines(name, raw, mat=mat, tag_fields=expected[1][1]))
        self.assertMat(self.path(mat), expected)
        return dict(expected[1][1]), [f for f, _ in expected[1][1]]

    def test_stimulus_channel_is_never_scaled(self):
        chs = [ff.ch_info(1, "MEG 0001", range_=2.0, cal=3e-12),
               ff.ch_info(2, "sti 014", kind=3, range_=4.0, cal=0.5),
               ff.ch_info(3, "STI 014 ", kind=3, range_=1.0, cal=0.25),
               ff.ch_info(4, "XSTI 014", kind=3, range_=8.0, cal=0.125),
               ff.ch_info(5, "STI 015", kind=3, range_=1.0, cal=0.0625)]
        data = ff.make_raw(chs, [("data", 2, ff.ramp(10, 5))])
        info, _ = self.convert("cal.fif", data)
        self.assertEqual(info["ch_cals"].tolist(), [
            [2.0, float(np.float32(3e-12))], [4.0, 1.0], [1.0, 0.25], [8.0, 0.125],
            [1.0, 0.0625]])

    def test_channels_named_alike_keep_their_own_data(self):
        # Without a selection file every channel is written as itself, also
        # when two names differ only in case or not at all. A selected name
        # takes the channel of exactly that name (the next such channel when
        # listed again, while there is one), and only a name without one the
        # first channel that differs from it only in case.
        chs = [ff.ch_info(1, "EOG 1", kind=202, cal=0.5), ff.ch_info(2, "eog 1", kind=202, cal=0.25),
               ff.ch_info(3, "EOG 1", kind=202, cal=0.125)]
        data = ff.make_raw(chs, [("data", 2, ff.ramp(10, 3))])
        info, _ = self.convert("case.fif", data)
        self.assertEqual(info["ch_names"], ["EOG 1", "eog 1", "EOG 1"])
        self.assertEqual(info["ch_cals"][:, 1].tolist(), [0.5, 0.25, 0.125])
        raw = ff.RawFile(self.path("case.fif"))
        cases = [  # selected names, the channels they pick
            (["eog 1"], [1]),
            (["Eog 1"], [0]),
            (["EOG 1", "EOG 1"], [0, 2]),
            (["EOG 1", "EOG 1", "EOG 1", "eog 1"], [0, 2, 0, 1]),
            (["eog 1", "eog 1", "EOG 1"], [1, 1, 0]),
        ]
        for names, picks in cases:
            with self.subTest(names=names):
                self.write("sel.txt", "\n".join(names) + "\n")
                res = er.run(["--raw", "case.fif", "--sel", "sel.txt", "--mat", "sel.mat"],
                             self.dir)
                expected = er.expected_vars(raw, "case.fif", picks=picks)
                self.assertRun(res, 0, er.success_lines(
                    "case.fif", raw, mat="sel.mat", sel="sel.txt", names=names,
                    tag_fields=expected[1][1]))
                self.assertMat(self.path("sel.mat"), expected)

    def test_filter_fields_present_and_absent(self):
        chs = ff.simple_channels(2)
        items = [("data", 2, ff.ramp(10, 2))]
        cases = [  # lowpass tag, highpass tag, expected lowpass field, highpass field
            (40.0, 0.5, 40.0, 0.5),
            (40.0, 0.0, 40.0, 0.0),
            (0.0, 1.0, None, 1.0),
            (0.0, 0.0, None, 0.0),
            (None, None, 500.0, 0.0),  # the defaults: half the sampling rate, and 0
            (None, 2.0, 500.0, 2.0),
        ]
        for k, (low, high, want_low, want_high) in enumerate(cases):
            with self.subTest(lowpass=low, highpass=high):
                info, order = self.convert("f%d.fif" % k,
                                           ff.make_raw(chs, items, lowpass=low, highpass=high))
                self.assertEqual(info["highpass"].tolist(), [[want_high]])
                if want_low is None:
                    self.assertNotIn("lowpass", info)
                else:
                    self.assertEqual(info["lowpass"].tolist(), [[want_low]])
                self.assertEqual(order[:5], ["orig_file", "nchan", "nsamp", "sfreq", "highpass"])

    def test_transform_present_and_absent(self):
        rot = ((0.0, -1.0, 0.0), (1.0, 0.0, 0.0), (0.0, 0.0, 1.0))
        other = ((1.0, 0.0, 0.0), (0.0, 0.0, -1.0), (0.0, 1.0, 0.0))
        move = (0.25, -0.5, 0.125)
        dev_head = (ff.COORD_DEVICE, ff.COORD_HEAD, rot, move)
        want = [[0.0, -1.0, 0.0, 0.25], [1.0, 0.0, 0.0, -0.5], [0.0, 0.0, 1.0, 0.125],
                [0.0, 0.0, 0.0, 1.0]]
        chs = ff.simple_channels(2)
        items = [("data", 3, ff.ramp(10, 2))]
        cases = [
            ("info", dict(trans=dev_head), want),
            ("none", dict(trans=None), None),
            ("hpi only", dict(trans=None, hpi_trans=dev_head), want),
            ("info before hpi", dict(trans=dev_head,
                                     hpi_trans=(ff.COORD_DEVICE, ff.COORD_HEAD, other, move)),
             want),
            ("head to device", dict(trans=(ff.COORD_HEAD, ff.COORD_DEVICE, rot, move)), None),
        ]
        for k, (label, opts, expected) in enumerate(cases):
            with self.subTest(label):
                info, order = self.convert("tr%d.fif" % k, ff.make_raw(chs, items, **opts))
                if expected is None:
                    self.assertNotIn("meg_head_trans", info)
                else:
                    self.assertEqual(info["meg_head_trans"].tolist(), expected)
                    self.assertEqual(order[-1], "meg_head_trans")

    def test_generated_transform_and_its_absence(self):
        for label, opts in [("trans", {}), ("no trans", {"no_trans": True})]:
            with self.subTest(label):
                name = label.replace(" ", "_") + ".fif"
                er.small_sample(self.dir, name, **opts)
                with open(self.path(name), "rb") as f:
                    info, _ = self.convert(name, f.read())
                self.assertEqual("meg_head_trans" in info, label == "trans")
                if label == "trans":
                    self.assertEqual(info["meg_head_trans"][3].tolist(), [0, 0, 0, 1])

    def test_records_stored_out_of_order_come_in_scanning_order(self):
        chs = ff.simple_channels(3)
        info, _ = self.convert("order.fif", ff.make_raw([chs[2], chs[0], chs[1]],
                                                        [("data", 2, ff.ramp(10, 3))]))
        self.assertEqual(info["ch_names"], ["MEG 0001", "MEG 0002", "MEG 0003"])

    def test_continuous_data_block_is_raw_data_too(self):
        self.convert("cont.fif", ff.make_raw(ff.simple_channels(2), [("data", 2, ff.ramp(10, 2))],
                                             raw_block=ff.B_CONT))


class Text(MatCase):
    """Channel and file names are stored as the characters they encode:
    UTF-8 where the bytes are UTF-8, one Latin-1 character per byte
    otherwise."""

    def test_channel_names_in_utf8_and_latin1(self):
        names = [b"Fp\xc3\xa9", b"T\xe9st", b"\xe2\x82\xac 1", b"\xc3\xa9\xe9", b"Z\xc3"]
        want = ["Fpé", "Tést", "€ 1", "éé", "ZÃ"]
        chs = [ff.ch_info(k + 1, n) for k, n in enumerate(names)]
        self.write("names.fif", ff.make_raw(chs, [("data", 2, ff.ramp(10, 5))]))
        res = er.run(["--raw", "names.fif", "--mat", "out.mat"], self.dir)
        self.assertEqual(res.status, 0, res.stderr)
        raw = ff.RawFile(self.path("names.fif"))
        self.assertEqual([ch["name"] for ch in raw.chs], want)
        self.assertMat(self.path("out.mat"), er.expected_vars(raw, "names.fif"))

    def test_file_names_in_utf8_and_latin1(self):
        data = ff.make_raw(ff.simple_channels(2), [("data", 2, ff.ramp(10, 2))])
        for raw_name, want in [(b"dat\xc4\x83.fif", "dată.fif"),
                               (b"d\xe9j\xe0.fif", "déjà.fif")]:
            with self.subTest(want):
                with open(os.path.join(os.fsencode(self.dir), raw_name), "wb") as f:
                    f.write(data)
                res = er.run([b"--raw", raw_name, b"--mat", b"out.mat"], self.dir)
                self.assertEqual(res.status, 0, res.stderr)
                shown = raw_name.decode("utf-8", "surrogateescape")
                self.assertIn("raw data file          = " + shown, res.lines)
                info = er.load_mat(self.path("out.mat"))["QAV_raw_info"][0, 0]
                self.assertEqual(list(info["orig_file"]), [want])


if __name__ == "__main__":
    rest = er.set_programs(sys.argv)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
