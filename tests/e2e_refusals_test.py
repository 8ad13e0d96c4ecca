#!/usr/bin/python3
"""End-to-end refusals: files and command lines the converter must turn down
with one message and status 1, and the data layouts it must refuse or accept
on purpose (mixed buffer classes, buffers that disagree with the directory,
sample counts and variables beyond what the output can hold). Inputs the
generator cannot make are written byte by byte.

usage: e2e_refusals_test.py CONVERTER [unittest options]
"""
import sys

sys.dont_write_bytecode = True  # keep the source folder clean

import os
import resource
import struct
import time
import unittest

import numpy as np

import e2e_fiff as ff
import e2e_run as er
from e2e_run import MatCase

CHS2 = ff.simple_channels(2)


def data(type_, nsamp, start=0, nchan=2):
    return ("data", type_, ff.ramp(nsamp, nchan, start, type_))


class CommandLine(MatCase):
    def test_invalid_tag_prefixes_are_refused_before_loading(self):
        for tag in [b"1abc", b"_x", b"a-b", b"a b", b"\xc3\xa9t\xc3\xa9", b"x" * 55, b"run1!"]:
            with self.subTest(tag=tag):
                res = er.run([b"--raw", b"absent.fif", b"--mat", b"out.mat", b"--tag", tag],
                             self.dir)
                shown = tag.decode("utf-8", "surrogateescape")
                self.assertRun(res, 1, ["--tag: %s is not a valid variable name prefix (a "
                                        "letter, then letters, digits and underscores, at most "
                                        "54 characters)." % shown, ""])
                self.assertDirHolds([])

    def test_command_line_failures(self):
        usage = ["usage : qav_raw2mat [options]",
                 "\t--raw     file      specify the input raw data file",
                 "\t--sel     file      specify the channel selection file",
                 "\t--info              output the info only. Deactivates the --sel option",
                 "\t--mat     file      specify the output mat file",
                 "\t--mat-version VER   MAT-file version: 6 (uncompressed, the default), 7 "
                 "(compressed) or 7.3 (HDF5, no size limit, compressed)",
                 "\t--nocompression     with --mat-version 7.3: write the data uncompressed",
                 "\t--tag     name      use this as a prefix for Matlab variables",
                 "\t--from    sec       convert from this time on (seconds from the first sample)",
                 "\t--to      sec       convert up to this time (seconds from the first sample)",
                 "\t--pick    types     pick channels of these types "
                 "(meg,mag,grad,ref_meg,eeg,stim,eog,emg,ecg,misc)",
                 "\t--calibrated        output calibrated data (physical units, single precision)",
                 "\t--events            list the changes of the trigger channel (STI 014)",
                 "\t--events-channel name  find the events on this channel instead",
                 "\t--help              print this info.",
                 "\t--version           print version info.", "", ""]
        cases = [
            (["--mat", "out.mat", "--raw"], 1, ["--raw: argument required.", ""]),
            (["--raw", "x.fif", "--tag"], 1, ["--tag: argument required.", ""]),
            (["--raw", "x.fif", "extra"], 1,
             ["Unrecognized arguments : extra ", "Check the command line.", ""]),
            (["--mat", "out.mat"], 1, usage),
            (["--raw", "x.fif", "--help", "--version"], 1, usage),
            (["--raw", "x.fif", "--version", "--help"], 0, [er.VERSION, ""]),
        ]
        for args, status, lines in cases:
            with self.subTest(args=args):
                self.assertRun(er.run(args, self.dir), status, lines)
                self.assertDirHolds([])


class LoadFailures(MatCase):
    def refused(self, name, content, message):
        if content is not None:
            self.write(name, content)
        res = er.run(["--raw", name, "--mat", "out.mat"], self.dir)
        self.assertRun(res, 1, er.banner(name, None, "out.mat") + [message, ""])
        self.assertNotIn("out.mat", os.listdir(self.dir))

    def test_alternative_raw_block_alone_is_refused(self):
        self.refused("zandri.fif", ff.make_raw(CHS2, [data(2, 10)], raw_block=ff.B_ZANDRI),
                     "No raw data in this file.")

    def test_load_failures(self):
        buf = [data(2, 10)]
        three = ff.simple_channels(3)
        cases = [
            ("nosuch.fif", None, "nosuch.fif : No such file or directory"),
            ("text.fif", b"this is not a FIFF file at all\n" * 4,
             "File text.fif does not start properly!"),
            ("nomeas.fif", ff.make_raw(CHS2, buf, meas=False), "Meas. block not found!"),
            ("noinfo.fif", ff.make_raw(CHS2, buf, meas_info=False), "Meas. info not found!"),
            ("scan.fif", ff.make_raw(CHS2 + [ff.ch_info(3, "MEG 0003")], buf, nchan=2),
             "FIFF_CH_INFO : scan # out of range!"),
            ("early.fif", ff.make_raw(CHS2, buf, info_first=[ff.ch_info(1, "MEG 0001")]),
             "FIFF_CH_INFO : scan # out of range!"),
            ("missing.fif", ff.make_raw(three[:2], buf, nchan=3),
             "Not all essential tags were found!"),
            ("missing2.fif", ff.make_raw(three[:2], buf, nchan=3, lowpass=None),
             "Not all essential tags were found!"),
            ("neglow.fif", ff.make_raw(CHS2, buf, lowpass=-1.0),
             "Not all essential tags were found!"),
            ("double.fif", ff.make_raw(CHS2, [("tag", ff.DATA_BUFFER, ff.T_DOUBLE, bytes(160))]),
             "We are not prepared to handle raw data type: 5"),
            ("nobuf.fif", ff.make_raw(CHS2, [("skip", 1)]), "No raw data buffers available."),
            ("short.fif", ff.make_raw(CHS2, [("tag", ff.DATA_BUFFER, ff.T_SHORT, bytes(3))]),
             "No raw data buffers available."),
            ("nochan.fif", ff.make_raw([], [("tag", ff.DATA_BUFFER, ff.T_SHORT, bytes(40))]),
             "No channels in this file."),
        ]
        for name, content, message in cases:
            with self.subTest(name):
                self.refused(name, content, message)

    def test_file_going_on_past_2_gib_is_refused_where_it_is_opened(self):
        """Its chain goes on past the last position a tag can have, with a
        data buffer there; the far part is written at its offset into a
        sparse file."""
        probe = self.path("probe")
        with open(probe, "wb") as f:
            f.truncate(64 << 20)
        holes = os.stat(probe).st_blocks * 512 < (1 << 20)
        os.remove(probe)
        if not holes:
            self.skipTest("the file system keeps no holes")
        near, far = 2 ** 31 - 64, 2 ** 31 + 100
        full = ff.make_raw(CHS2, [data(2, 10)], directory=False)
        head = full[:-56]  # without the two block ends and the final tag
        head += struct.pack(">iiii", ff.NOP, ff.T_VOID, 0, near)
        w = ff.FiffWriter()
        w.out = bytearray()
        w.samples(2, ff.ramp(10, 2, 100))
        w.end(ff.B_RAW)
        w.end(ff.B_MEAS)
        tail = w.finish(directory=False)
        with open(self.path("big.fif"), "wb") as f:
            f.write(head)
            f.seek(near)
            f.write(struct.pack(">iiii", ff.NOP, ff.T_VOID, far - near - 16, 0))
            f.seek(far)
            f.write(tail)
        self.refused("big.fif", None, "File big.fif goes on past 2 GiB, which a FIFF file cannot "
                     "address (%d bytes)" % (far + len(tail)))

    def test_raw_file_that_cannot_seek_is_refused_before_reading(self):
        content = ff.make_raw(CHS2, [data(2, 10)])
        r, w = os.pipe()
        self.addCleanup(os.close, r)
        os.write(w, content)  # fits the pipe's buffer
        os.close(w)
        for name in ("/dev/stdin", "/dev/fd/%d" % r):
            with self.subTest(name):
                res = er.run(["--raw", name, "--mat", "out.mat"], self.dir, stdin=r, pass_fds=(r,))
                self.assertRun(res, 1, er.banner(name, None, "out.mat") + [
                    "File %s cannot seek: a FIFF file must be read from a file or a device"
                    % name, ""])
                self.assertDirHolds([])
        self.assertEqual(os.read(r, len(content) + 1), content, "bytes were taken from the pipe")


class Layouts(MatCase):
    """Buffer layouts refused on purpose, and the ones that must still work."""

    def convert(self, items, name="raw.fif", extra=(), chs=CHS2):
        self.write(name, ff.make_raw(chs, items))
        return er.run(["--raw", name, "--mat", "out.mat"] + list(extra), self.dir), \
            ff.RawFile(self.path(name))

    def assertRefused(self, res, raw, message, read_dots=None, window=None):
        """Refused after the pick report: in the first pass (read_dots None)
        or while reading, after that many dots; window: (from, to) as typed."""
        lines = er.banner("raw.fif", None, "out.mat", window=window) + ["Raw data info read"]
        lines += er.pick_report([c["name"] for c in raw.chs], raw.nchan)
        if read_dots is not None:
            message = "Reading data" + "." * read_dots + message
        self.assertRun(res, 1, lines + [message, ""])
        self.assertDirHolds(["raw.fif"])

    def test_buffers_of_one_class_combine(self):
        for types in ([2, 16, 2], [16, 2], [3, 3], [4, 4]):
            with self.subTest(types=types):
                res, raw = self.convert([data(t, 10, 100 * k) for k, t in enumerate(types)])
                expected = er.expected_vars(raw, "raw.fif")
                self.assertRun(res, 0, er.success_lines("raw.fif", raw, mat="out.mat",
                                                        tag_fields=expected[1][1]))
                self.assertMat(self.path("out.mat"), expected)

    def test_buffers_of_different_classes_are_refused_before_reading(self):
        for types, pair in [([2, 3], (2, 3)), ([16, 2, 4, 3], (16, 4)), ([3, 4], (3, 4)),
                            ([4, 4, 2], (4, 2))]:
            with self.subTest(types=types):
                res, raw = self.convert([data(t, 10, 100 * k) for k, t in enumerate(types)])
                self.assertRefused(res, raw, "Raw data buffers of different types (%d and %d) "
                                   "cannot be combined" % pair)

    def test_calibrated_output_takes_buffers_of_every_type(self):
        """Each buffer decoded by its own type, against numpy's float32."""
        chs = [ff.ch_info(1, "MEG 0001", range_=2.0, cal=3.1e-12),
               ff.ch_info(2, "EEG 001", kind=2, range_=0.5, cal=1e-6)]
        items = [data(2, 10, -50), data(3, 10, 70000), ("skip", 1), data(4, 7, 200),
                 data(16, 10, 300)]
        for window in [None, ("0.005", "0.035"), ("0.025", None)]:
            with self.subTest(window=window):
                extra = ["--calibrated"]
                if window is not None:
                    extra += ["--from", window[0]] + (["--to", window[1]] if window[1] else [])
                res, raw = self.convert(items, extra=extra, chs=chs)
                expected = er.expected_vars(raw, "raw.fif", window=window, calibrated=True)
                self.assertRun(res, 0, er.success_lines("raw.fif", raw, mat="out.mat",
                                                        tag_fields=expected[1][1],
                                                        window=window, calibrated=True))
                self.assertMat(self.path("out.mat"), expected)
                got = er.load_mat(self.path("out.mat"))["QAV_raw"]["data"][0, 0]
                self.assertEqual(got.dtype, np.float32)
        # The int32 buffer's second channel: 70000 + 10 j + 1, times 0.5e-6.
        self.assertEqual(got.shape, (2, 22))
        want = (np.arange(70001, 70101, 10, dtype=np.float32) *
                (np.float32(0.5) * np.float32(1e-6))).astype(np.float32)
        data_all = er.expected_vars(raw, "raw.fif", calibrated=True)[0][1][0][1]
        self.assertEqual(data_all[1, 10:20].tolist(), want.tolist())

    def test_window_in_buffers_of_one_class_is_taken(self):
        items = [data(2, 10), data(16, 10, 100), data(3, 10, 200), data(4, 10, 300)]
        cases = [  # window, the matrix class, or the pair refused
            (("0.005", "0.02"), np.int16, None),
            (("0.02", "0.03"), np.int32, None),
            (("0.035", None), np.float32, None),
            ((None, "0.021"), None, (2, 3)),
            (("0.025", "0.031"), None, (3, 4)),
        ]
        for window, dtype, pair in cases:
            with self.subTest(window=window):
                if os.path.exists(self.path("out.mat")):
                    os.remove(self.path("out.mat"))
                extra = [] if window[0] is None else ["--from", window[0]]
                extra += [] if window[1] is None else ["--to", window[1]]
                res, raw = self.convert(items, extra=extra)
                if pair is not None:
                    self.assertRefused(res, raw, "Raw data buffers of different types (%d and %d) "
                                       "cannot be combined" % pair, window=window)
                    continue
                expected = er.expected_vars(raw, "raw.fif", window=window)
                self.assertEqual(expected[0][1][0][1].dtype, dtype)
                self.assertRun(res, 0, er.success_lines("raw.fif", raw, mat="out.mat",
                                                        tag_fields=expected[1][1],
                                                        window=window))
                self.assertMat(self.path("out.mat"), expected)

    def test_info_lists_buffers_of_every_type(self):
        items = [data(2, 10), data(3, 10, 100), ("skip", 2), data(4, 7, 200),
                 ("tag", ff.DATA_BUFFER, ff.T_DOUBLE, bytes(2 * 8 * 5)), data(16, 10, 300)]
        res, raw = self.convert(items, extra=["--info"])
        expected = er.expected_vars(raw, "raw.fif", info_only=True)
        self.assertEqual(res.status, 0, res.stderr)
        self.assertMat(self.path("out.mat"), expected)
        pos = [t.pos + 16 for t in raw.buffers()]
        # A buffer of another type repeats the count of the one before it.
        self.assertEqual(dict(expected[0][1])["bufs"].tolist(), [
            [2, pos[0], 0, 10], [3, pos[1], 10, 10], [4, pos[2], 40, 7],
            [5, pos[3], 47, 7], [16, pos[4], 54, 10]])

    def test_buffer_of_another_type_fails_where_it_stands(self):
        double = ("tag", ff.DATA_BUFFER, ff.T_DOUBLE, bytes(2 * 8 * 10))
        res, raw = self.convert([data(2, 10), double, data(2, 10)])
        self.assertRefused(res, raw, "Cannot process buffers of data type: 5", read_dots=1)
        res, raw = self.convert([data(2, 10), double])
        self.assertRefused(res, raw, "Cannot handle raw data of type : 5")

    def test_buffer_of_another_type_and_a_window(self):
        # Its samples cannot be counted: whatever follows it has no known
        # place, so it is refused wherever it stands before the window's end,
        # also ahead of the window's start. 10 samples a buffer, 1000 Hz.
        double = ("tag", ff.DATA_BUFFER, ff.T_DOUBLE, bytes(2 * 8 * 10))
        cases = [  # buffers, window, dots before the refusal (None: converted)
            ([data(2, 10), double, data(2, 30, 100)], ("0.02", None), 0),
            ([data(2, 10), double, data(2, 30, 100)], ("0.005", "0.04"), 1),
            ([data(2, 10), double, data(2, 10, 100)], (None, "0.015"), 1),
            ([data(2, 10), ("skip", 1), double, data(2, 30, 100)], ("0.03", None), 0),
            # Ended before it, by a buffer or by the zeros of a skip.
            ([data(2, 10), double, data(2, 10, 100)], ("0.005", "0.01"), None),
            ([data(2, 10), ("skip", 1), double, data(2, 10, 100)], (None, "0.015"), None),
        ]
        for items, window, dots in cases:
            with self.subTest(items=items, window=window):
                args = [] if window[0] is None else ["--from", window[0]]
                args += [] if window[1] is None else ["--to", window[1]]
                res, raw = self.convert(items, extra=args)
                if dots is not None:
                    self.assertRefused(res, raw, "Cannot process buffers of data type: 5",
                                       read_dots=dots, window=window)
                    continue
                first, count = raw.window(*window)
                columns = raw.samples(raw.buffers()[0]).T  # zeros after it
                columns = np.pad(columns, ((0, 0), (0, first + count - columns.shape[1])))
                expected = [("QAV_raw", [("data", columns[:, first:first + count])]),
                            ("QAV_raw_info", er.info_fields(raw, "raw.fif", [0, 1], count,
                                                            first_samp=first))]
                self.assertRun(res, 0, er.success_lines("raw.fif", raw, mat="out.mat",
                                                        tag_fields=expected[1][1],
                                                        window=window))
                self.assertMat(self.path("out.mat"), expected)

    def test_buffer_that_disagrees_with_its_directory_entry(self):
        cases = [  # the second buffer: tag type, samples held, type and size promised
            ("more samples", 2, 12, 2, 40),
            ("fewer samples", 2, 8, 2, 40),
            ("another type", 16, 10, 2, 40),
            ("another class", 3, 10, 2, 40),
            ("another float type", 3, 10, 4, 80),
        ]
        for label, tag_type, held, dir_type, dir_size in cases:
            with self.subTest(label):
                first = data(dir_type, 10)
                second = ("data", tag_type, ff.ramp(held, 2, 100, tag_type), dir_type, dir_size)
                res, raw = self.convert([first, second, data(dir_type, 10, 200)])
                pos = raw.buffers()[1].pos
                self.assertRefused(res, raw, "Data buffer at position %d does not match its "
                                   "directory entry" % pos, read_dots=2)

    def test_too_many_samples(self):
        # 100 + 30000000 x 100 + 100 columns, and the largest count that fits.
        for extra, last, total in [([], 100, 3000000200), (["--info"], 100, 3000000200),
                                   (["--info"], 48, 2147483648)]:
            with self.subTest(extra=extra, total=total):
                skip = 30000000 if last == 100 else 21474835
                res, raw = self.convert([data(2, 100), ("skip", skip), data(2, last)],
                                        extra=extra)
                lines = er.banner("raw.fif", None, "out.mat") + [
                    "Raw data info read", "Pick raw data from all channels",
                    "Too many samples in this file (%d)" % total, ""]
                self.assertRun(res, 1, lines)
                self.assertDirHolds(["raw.fif"])
        res, raw = self.convert([data(2, 100), ("skip", 21474835), data(2, 47)], extra=["--info"])
        self.assertEqual(res.status, 0, res.stderr)
        info = er.load_mat(self.path("out.mat"))["QAV_raw_info"][0, 0]
        self.assertEqual(info["nsamp"].tolist(), [[2147483647]])
        self.assertEqual(info["bufs"][:, 2].tolist(), [0, 2147483600])

    def test_variable_too_large_for_a_mat_file_fails_before_allocating(self):
        sanitized = er.is_sanitized()  # a sanitizer reserves far more address space

        def limited():
            if not sanitized:
                resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        chs = ff.simple_channels(4)
        cases = [  # skipped buffers, samples of the last buffer, tag, bytes needed
            (3000000, 100, None, 152 + 2400001600),
            (3000000, 100, "abcdefghijklmnopqrst", 152 + 16 + 2400001600),
            (2684353, 37, None, 2147483648),  # one byte over
        ]
        for skip, last, tag, size in cases:
            with self.subTest(skip=skip, last=last, tag=tag):
                self.write("raw.fif", ff.make_raw(chs, [data(2, 100, nchan=4), ("skip", skip),
                                                        data(2, last, nchan=4)]))
                args = ["--raw", "raw.fif", "--mat", "out.mat"] + (["--tag", tag] if tag else [])
                began = time.monotonic()
                res = er.run(args, self.dir, preexec_fn=limited)
                elapsed = time.monotonic() - began
                raw = ff.RawFile(self.path("raw.fif"))
                self.assertRefused(res, raw, "Raw data too large for a MAT file variable "
                                   "(%d bytes); write --mat-version 7.3, or convert fewer "
                                   "channels or a shorter window" % size)
                self.assertLess(elapsed, 20.0, "the refusal must come before the matrix")


if __name__ == "__main__":
    rest = er.set_programs(sys.argv)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
