#!/usr/bin/python3
"""End-to-end runs of a time window (--from, --to), channels picked by type
(--pick), calibrated output (--calibrated) and selection files written by
other editors: exit status, standard error line by line, an empty standard
output and the MAT contents as scipy reads them, against the independent
model of e2e_fiff (calibrated values formed there with numpy's float32).

usage: e2e_options_test.py CONVERTER GENERATOR [unittest options]
"""
import sys

sys.dont_write_bytecode = True  # keep the source folder clean

import os
import unittest

import numpy as np

import e2e_fiff as ff
import e2e_run as er
from e2e_run import MatCase

OLD = b"an earlier output\x00\xff" * 16

# Kind and unit of each type word; a unit of None takes any unit.
TYPES = {"meg": (1, None), "mag": (1, 112), "grad": (1, 201), "ref_meg": (301, None),
         "eeg": (2, None), "stim": (3, None), "eog": (202, None), "emg": (302, None),
         "ecg": (402, None), "misc": (502, None)}


def of_types(raw, words):
    """The channels of any of the type words, in file order, each once."""
    wanted = [TYPES[w] for w in words.split(",")]
    return [k for k, c in enumerate(raw.chs)
            if any(c["kind"] == kind and unit in (None, c["unit"]) for kind, unit in wanted)]


def window_args(window):
    start, end = window
    return (["--from", start] if start is not None else []) + \
        (["--to", end] if end is not None else [])


class OptionCase(MatCase):
    def convert(self, raw_name, extra, window=None, pick=None, calibrated=False, picks=None,
                mat="out.mat"):
        """Runs the converter with the options and checks standard error and
        the file against the model; returns the expected variables."""
        args = ["--raw", raw_name, "--mat", mat] + list(extra)
        res = er.run(args, self.dir)
        raw = ff.RawFile(self.path(raw_name))
        if pick is not None:
            picks = of_types(raw, pick)
        expected = er.expected_vars(raw, raw_name, picks=picks, window=window,
                                    calibrated=calibrated)
        names = None if picks is None else [raw.chs[p]["name"] for p in picks]
        self.assertRun(res, 0, er.success_lines(raw_name, raw, mat=mat, names=names,
                                                tag_fields=expected[1][1], pick=pick,
                                                window=window, calibrated=calibrated))
        self.assertMat(self.path(mat), expected)
        return expected

    def assertRefusedKeepingOutput(self, args, lines):
        """Status 1 with exactly these lines, and an earlier out.mat kept."""
        self.write("out.mat", OLD)
        res = er.run(args + ["--mat", "out.mat"], self.dir)
        self.assertRun(res, 1, lines)
        with open(self.path("out.mat"), "rb") as f:
            self.assertEqual(f.read(), OLD, "the earlier output must stay as it was")


class Windows(OptionCase):
    def setUp(self):
        super().setUp()
        # 1000 Hz, 100-sample buffers at 0 and 100, two skipped (200 to
        # 400), then buffers at 400 and 500: 600 samples.
        er.small_sample(self.dir, seconds=0.6, skip=["2:2"])

    def test_windows_inside_at_the_edges_of_and_across_buffers_and_skips(self):
        cases = [  # from, to (None: not given), first sample, count, buffers read
            ("0.0304", "0.0871", 30, 57, 1),     # inside one buffer
            ("0.05", "0.15", 50, 100, 2),        # across two buffers
            ("0.1", "0.2", 100, 100, 1),         # one buffer, edge to edge
            ("0.25", "0.35", 250, 100, 0),       # inside the skip: zeros only
            ("0.3", "0.45", 300, 150, 1),        # from the skip into a buffer
            ("0.15", "0.45", 150, 300, 2),       # across the skip
            ("0.55", "9", 550, 50, 1),           # past the end: cut to it
            ("0.45", None, 450, 150, 2),         # --from alone: to the end
            (None, "0.12", 0, 120, 2),           # --to alone: from the start
            ("0.0025", "0.5995", 3, 597, 4),     # halves round away from zero
            ("0", "0.6", 0, 600, 4),             # the whole recording
        ]
        for start, end, first, count, nread in cases:
            with self.subTest(start=start, end=end):
                raw = ff.RawFile(self.path("raw.fif"))
                self.assertEqual(raw.window(start, end), (first, count))
                self.assertEqual(raw.buffers_in(first, count), nread)
                expected = self.convert("raw.fif", window_args((start, end)),
                                        window=(start, end))
                data = expected[0][1][0][1]
                self.assertEqual(data.shape, (4, count))
                self.assertEqual(dict(expected[1][1])["first_samp"].tolist(), [[first]])
                if first >= 200 and first + count <= 400:
                    self.assertFalse(data.any())

    def test_last_value_counts_and_values_are_read_after_the_scan(self):
        self.convert("raw.fif", ["--from", "x", "--to", "0.01", "--from", "0.0015", "--to",
                                 "0.009"], window=("0.0015", "0.009"))

    def test_window_that_holds_no_sample_is_refused_before_reading(self):
        head = ["Raw data info read", "Pick raw data from all channels"]
        cases = [  # options, the window as typed, message
            (["--from", "0.6"], ("0.6", None),
             "The recording ends at sample 600 (0.600 s at 1000 Hz); --from 0.6 s is sample "
             "600."),
            (["--from", "0.5996", "--to", "1"], ("0.5996", "1"),
             "The recording ends at sample 600 (0.600 s at 1000 Hz); --from 0.5996 s is sample "
             "600."),
            (["--from", "0.5995"], ("0.5995", None),
             "The recording ends at sample 600 (0.600 s at 1000 Hz); --from 0.5995 s is sample "
             "600."),
            (["--to", "0.0004"], (None, "0.0004"),
             "The window from 0.000 s to 0.0004 s holds no sample at 1000 Hz: it starts at "
             "sample 0 and ends before sample 0."),
            (["--from", "0.0101", "--to", "0.0104"], ("0.0101", "0.0104"),
             "The window from 0.0101 s to 0.0104 s holds no sample at 1000 Hz: it starts at "
             "sample 10 and ends before sample 10."),
        ]
        for opts, window, message in cases:
            with self.subTest(opts=opts):
                self.assertRefusedKeepingOutput(
                    ["--raw", "raw.fif"] + opts,
                    er.banner("raw.fif", mat="out.mat", window=window) + head + [message, ""])

    def test_window_of_a_recording_too_long_for_a_mat_file_reads_only_its_buffers(self):
        # 3,000,000 skipped buffers: the whole would be 2.4 GB of zeros.
        self.write("long.fif", ff.make_raw(ff.simple_channels(4), [
            ("data", 2, ff.ramp(100, 4)), ("skip", 3000000), ("data", 2, ff.ramp(100, 4, 7))]))
        expected = self.convert("long.fif", ["--from", "0.05", "--to", "0.15"],
                                window=("0.05", "0.15"))
        data = expected[0][1][0][1]
        self.assertEqual(data.shape, (4, 100))
        self.assertFalse(data[:, 50:].any())
        end = "%.3f" % (300000200 / 1000)
        self.assertRefusedKeepingOutput(
            ["--raw", "long.fif", "--from", "300000.2"],
            er.banner("long.fif", mat="out.mat", window=("300000.2", None)) + [
                "Raw data info read", "Pick raw data from all channels",
                "The recording ends at sample 300000200 (%s s at 1000 Hz); --from 300000.2 s is "
                "sample 300000200." % end, ""])

    def test_times_in_every_decimal_form_are_taken(self):
        for start, end in [("+0.05", "1.5e-1"), (".05", "15E-2"), ("5e-2", "0.150"),
                           ("0.05", "+.15e+0")]:
            with self.subTest(start=start, end=end):
                expected = self.convert("raw.fif", window_args((start, end)),
                                        window=(start, end))
                self.assertEqual(dict(expected[1][1])["first_samp"].tolist(), [[50]])
                self.assertEqual(expected[0][1][0][1].shape, (4, 100))


class PickByType(OptionCase):
    def setUp(self):
        super().setUp()
        er.generate(self.dir, "all.fif", meg=6, ref_meg=2, eeg=2, eog=1, emg=1, ecg=1, misc=2,
                    stim=2, seconds=0.25, bufsize=100, realistic_meg=True)
        self.raw = ff.RawFile(self.path("all.fif"))

    def test_every_type_alone_and_together(self):
        kinds = sorted({c["kind"] for c in self.raw.chs})
        self.assertEqual(kinds, [1, 2, 3, 202, 301, 302, 402, 502])
        cases = [  # words, the channels they pick
            ("meg", [0, 1, 2, 3, 4, 5]), ("mag", [2, 5]), ("grad", [0, 1, 3, 4]),
            ("ref_meg", [6, 7]), ("eeg", [8, 9]), ("eog", [10]), ("emg", [11]), ("ecg", [12]),
            ("misc", [13, 14]), ("stim", [15, 16]),
            ("stim,eeg,mag", [2, 5, 8, 9, 15, 16]),      # file order, not list order
            ("meg,mag,grad,meg", [0, 1, 2, 3, 4, 5]),   # each channel once
            (",".join(TYPES), list(range(17))),         # all: reported as all
        ]
        for words, picks in cases:
            with self.subTest(words):
                self.assertEqual(of_types(self.raw, words), picks)
                self.convert("all.fif", ["--pick", words], pick=words)

    def test_types_the_file_lacks(self):
        er.small_sample(self.dir)
        for words in ("eog", "ecg,emg,misc,ref_meg"):
            with self.subTest(words):
                self.assertRefusedKeepingOutput(
                    ["--raw", "raw.fif", "--pick", words],
                    er.banner("raw.fif", mat="out.mat", pick=words) + [
                        "Raw data info read", "No channels of the types %s in this file." % words,
                        ""])

    def test_channels_that_share_a_name_keep_their_own_rows(self):
        chs = [ff.ch_info(1, "X 1", kind=2, cal=0.5), ff.ch_info(2, "X 1", kind=202, cal=0.25),
               ff.ch_info(3, "x 1", kind=202, cal=0.125)]
        self.write("same.fif", ff.make_raw(chs, [("data", 2, ff.ramp(10, 3))]))
        expected = self.convert("same.fif", ["--pick", "eog"], pick="eog")
        self.assertEqual(dict(expected[1][1])["ch_cals"][:, 1].tolist(), [0.25, 0.125])


class Calibrated(OptionCase):
    def test_every_sample_type_against_numpy_float32(self):
        for type_ in (2, 3, 4, 16):
            with self.subTest(type=type_):
                name = "t%d.fif" % type_
                er.small_sample(self.dir, name, type=type_, skip=["1:1"])
                expected = self.convert(name, ["--calibrated"], calibrated=True,
                                        mat="t%d.mat" % type_)
                data = expected[0][1][0][1]
                self.assertEqual(data.dtype, np.float32)
                self.assertFalse(data[:, 100:200].any(), "a skip is zeros")

    def test_realistic_magnitudes_of_every_type(self):
        er.generate(self.dir, "all.fif", meg=6, ref_meg=2, eeg=2, eog=1, emg=1, ecg=1, misc=2,
                    stim=2, seconds=0.25, bufsize=100, realistic_meg=True)
        expected = self.convert("all.fif", ["--calibrated", "--from", "0.01", "--to", "0.2",
                                            "--pick", "mag,grad"],
                                window=("0.01", "0.2"), pick="mag,grad", calibrated=True)
        data = expected[0][1][0][1]
        peak = np.abs(data).max(axis=1)
        units = dict(expected[1][1])["ch_units"][:, 0]
        for k, unit in enumerate(units):
            low, high = (0.05e-12, 5e-12) if unit == 112 else (1e-12, 100e-12)
            self.assertTrue(low <= peak[k] <= high, "row %d peaks at %g" % (k, peak[k]))

    def test_trigger_channel_keeps_its_codes_and_ranges_scale(self):
        chs = [ff.ch_info(1, "MEG 0001", range_=2.0, cal=3.1e-12),
               ff.ch_info(2, "sti 014", kind=3, range_=4.0, cal=0.5),
               ff.ch_info(3, "EEG 001", kind=2, range_=0.5, cal=1e-6),
               ff.ch_info(4, "STI 001", kind=3, range_=1.0, cal=0.25)]
        values = ff.ramp(10, 4) - 20
        values[:, 0] = -2  # -2 x 2 x 3.1e-12, in single precision
        self.write("cal.fif", ff.make_raw(chs, [("data", 2, values)]))
        expected = self.convert("cal.fif", ["--calibrated"], calibrated=True)
        data = expected[0][1][0][1]
        want = np.float32(-2) * (np.float32(2.0) * np.float32(3.1e-12))
        self.assertEqual(data[0, 0], want)
        self.assertEqual(data[1].tolist(), (values[:, 1] * 4).tolist())
        self.assertEqual(data[3].tolist(), (values[:, 3] * 0.25).tolist())

    def test_32_bit_sample_is_rounded_to_single_precision_before_the_multiplication(self):
        chs = [ff.ch_info(1, "MISC 001", kind=502, range_=1.0, cal=3.0),
               ff.ch_info(2, "MISC 002", kind=502, range_=0.5, cal=1.0)]
        values = np.array([[16777217, -16777219], [2147483647, 5]], dtype=np.int64)
        self.write("wide.fif", ff.make_raw(chs, [("data", 3, values)]))
        data = self.convert("wide.fif", ["--calibrated"], calibrated=True)[0][1][0][1]
        # 16777217 is 16777216 in single precision: 3 x 16777216, not 50331651
        # rounded; -16777219 becomes -16777220.
        self.assertEqual(data.tolist(), [[50331648.0, 6442450944.0], [-8388610.0, 2.5]])

    def test_calibrated_size_counts_for_the_mat_file_limit(self):
        # 150,000,200 samples of 4 channels: 1.2 GB as stored, 2.4 GB as floats.
        self.write("big.fif", ff.make_raw(ff.simple_channels(4), [
            ("data", 2, ff.ramp(100, 4)), ("skip", 1500000), ("data", 2, ff.ramp(100, 4))]))
        self.assertRefusedKeepingOutput(
            ["--raw", "big.fif", "--calibrated"],
            er.banner("big.fif", mat="out.mat", calibrated=True) + [
                "Raw data info read", "Pick raw data from all channels",
                "Raw data too large for a MAT file variable (%d bytes); write --mat-version 7.3, "
                "or convert fewer channels or a shorter window" % (152 + 150000200 * 4 * 4), ""])


class SelectionFilesFromOtherEditors(OptionCase):
    def test_byte_order_mark_and_carriage_returns_are_no_part_of_names(self):
        er.small_sample(self.dir)
        cases = [  # file bytes, the names
            (b"\xef\xbb\xbfMEG 0002\r\nSTI 014\r\n", ["MEG 0002", "STI 014"]),
            (b"\xef\xbb\xbf# picks\r\n\r\n \t\r\nEEG 001\r\n#MEG 0001\r\nMEG 0001\r",
             ["EEG 001", "MEG 0001"]),
            (b"MEG 0001\nsti 014\r\n", ["MEG 0001", "sti 014"]),
        ]
        raw = ff.RawFile(self.path("raw.fif"))
        index = {c["name"].lower(): k for k, c in enumerate(raw.chs)}
        for content, names in cases:
            with self.subTest(content=content):
                self.write("sel.txt", content)
                res = er.run(["--raw", "raw.fif", "--sel", "sel.txt", "--mat", "out.mat"],
                             self.dir)
                picks = [index[n.lower()] for n in names]
                expected = er.expected_vars(raw, "raw.fif", picks=picks)
                self.assertRun(res, 0, er.success_lines("raw.fif", raw, mat="out.mat",
                                                        sel="sel.txt", names=names,
                                                        tag_fields=expected[1][1]))
                self.assertMat(self.path("out.mat"), expected)

    def test_a_trailing_blank_stays_part_of_the_name(self):
        er.small_sample(self.dir)
        self.write("sel.txt", b"MEG 0001 \r\n")
        res = er.run(["--raw", "raw.fif", "--sel", "sel.txt"], self.dir)
        self.assertRun(res, 1, er.banner("raw.fif", sel="sel.txt") + [
            "Raw data info read", "1 channels read from sel.txt",
            "Didn't find channel called MEG 0001 ", ""])


class CommandLine(OptionCase):
    def test_refusals_before_anything_is_read(self):
        cases = [  # arguments after --raw raw.fif, the message
            (["--from", "abc"], "--from: abc is not a time in seconds."),
            (["--to", "-1"], "--to: -1 is not a time in seconds."),
            (["--from", ""], "--from:  is not a time in seconds."),
            (["--from", "1 "], "--from: 1  is not a time in seconds."),
            (["--to", "inf"], "--to: inf is not a time in seconds."),
            (["--to", "nan"], "--to: nan is not a time in seconds."),
            (["--from", "1e400"], "--from: 1e400 is not a time in seconds."),
            (["--from", "0x10"], "--from: 0x10 is not a time in seconds."),
            (["--to", "0x1p-1"], "--to: 0x1p-1 is not a time in seconds."),
            (["--from", " 0.1"], "--from:  0.1 is not a time in seconds."),
            (["--from", "0.1 "], "--from: 0.1  is not a time in seconds."),
            (["--to", "infinity"], "--to: infinity is not a time in seconds."),
            (["--to", "1,5"], "--to: 1,5 is not a time in seconds."),
            (["--to", "1e"], "--to: 1e is not a time in seconds."),
            (["--to", "."], "--to: . is not a time in seconds."),
            (["--from", "2", "--to", "1"], "--to must be later than --from."),
            (["--from", "0.5", "--to", "0.50"], "--to must be later than --from."),
            (["--pick", "EEG"], "--pick: unknown channel type EEG."),
            (["--pick", "meg,,eeg"], '--pick: empty channel type in "meg,,eeg"'),
            (["--pick", "meg,foo,bar"], "--pick: unknown channel type foo."),
            (["--pick", ""], '--pick: empty channel type in ""'),
            (["--pick", "eeg,"], '--pick: empty channel type in "eeg,"'),
            (["--pick", ",eeg"], '--pick: empty channel type in ",eeg"'),
            (["--pick", "eeg", "--sel", "s.txt"], "--pick and --sel cannot be used together."),
            (["--info", "--to", "x"], "--to: x is not a time in seconds."),
            (["--info", "--pick", "meg", "--sel", "s.txt"],
             "--pick and --sel cannot be used together."),
            (["--calibrated", "--from"], "--from: argument required."),
            (["--to"], "--to: argument required."),
            (["--pick"], "--pick: argument required."),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                res = er.run(["--raw", "absent.fif", "--mat", "out.mat"] + extra, self.dir)
                self.assertRun(res, 1, [message, ""])
                self.assertDirHolds([])

    def test_info_ignores_window_pick_and_calibration(self):
        er.small_sample(self.dir)
        res = er.run(["--raw", "raw.fif", "--info", "--from", "0.1", "--to", "0.2", "--pick",
                      "eeg", "--calibrated", "--mat", "info.mat"], self.dir)
        raw = ff.RawFile(self.path("raw.fif"))
        expected = er.expected_vars(raw, "raw.fif", info_only=True)
        self.assertRun(res, 0, er.success_lines("raw.fif", raw, mat="info.mat",
                                                tag_fields=expected[0][1], info_only=True))
        self.assertMat(self.path("info.mat"), expected)

    def test_all_options_at_once(self):
        er.small_sample(self.dir, type=3, seconds=0.4, skip=["1:1"])
        self.convert("raw.fif", ["--calibrated", "--pick", "stim,meg", "--to", "0.333",
                                 "--from", "0.0507"],
                     window=("0.0507", "0.333"), pick="stim,meg", calibrated=True)


if __name__ == "__main__":
    rest = er.set_programs(sys.argv)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
