#!/usr/bin/python3
"""Interrupted runs leave nothing behind: whatever signal ends a conversion
(early, while the data are written, while the description is), the output
folder holds what it held before and an earlier output survives byte for
byte; a run that is not ended (SIGPIPE, a progress reader that goes away)
finishes with its whole output. The output goes into an unnamed temporary
file where the file system allows it (the kernel drops it on any death,
SIGKILL included), else, forced here by QAV_TEST_NAMED_TEMPORARY, into a
hidden file beside the output that the converter's signal handlers remove.

A run is held at a point of its progress text: standard error is a pipe of
one page that the test fills until just the text before that point fits, so
that the converter blocks on its next message. The point inside the data is
found by stopping the converter (SIGSTOP) in small steps until its output
file holds part of the data.

usage: e2e_signals_test.py CONVERTER GENERATOR [unittest options]
"""
import sys

sys.dont_write_bytecode = True  # keep the source folder clean

import array
import contextlib
import fcntl
import os
import resource
import shutil
import signal
import subprocess
import tempfile
import termios
import threading
import time
import traceback
import unittest

import e2e_run as er
from e2e_run import MatCase

OLD = b"an earlier output\x00\xff" * 50
NAMED_SWITCH = "QAV_TEST_NAMED_TEMPORARY"
PAGE = os.sysconf("SC_PAGE_SIZE")
MIB = 1 << 20
HOLDS = {"early": "Reading data",       # the output is open, nothing written yet
         "description": "\tnchan..."}   # the data written, the description begun
POINTS = ("early", "mid-data", "description")
DEADLINE = 120  # seconds for a run to reach a point; only a hung run takes it
# A run stopped in small steps may still get through all its data between two
# stops on a busy machine; it is then tried again, up to this many times.
TRIES = 5


class MissedPoint(AssertionError):
    """The run went past the point it was to be stopped at."""


# The signals the tests send; a run starts with each at its default action
# and unblocked, whatever the test itself inherited (a job started in the
# background of a shell ignores SIGINT and SIGQUIT, a runner may block some).
SENT = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGABRT,
        signal.SIGPIPE)


def child_setup(ignored):
    """No core files in the folder; the signals ignored as under nohup."""
    def setup():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        signal.pthread_sigmask(signal.SIG_SETMASK, [])
        for sig in SENT:
            signal.signal(sig, signal.SIG_IGN if sig in ignored else signal.SIG_DFL)
    return setup


def keeps_unnamed_files(folder):
    try:
        os.close(os.open(folder, os.O_TMPFILE | os.O_WRONLY, 0o600))
        return True
    except OSError:
        return False


def pipe_bytes(fd):
    n = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, n)
    return n[0]


@contextlib.contextmanager
def reported_at_once():
    """A failure printed when it happens, not only in the summary at the
    end, which a run stopped by the test's time limit never reaches."""
    try:
        yield
    except BaseException:
        traceback.print_exc(file=sys.stderr)
        sys.stderr.flush()
        raise


class Run:
    """A conversion started in case.dir, its progress on a pipe of one page.
    hold: the progress text before which it blocks, or None; ignored: signals
    it starts with ignored."""

    def __init__(self, case, named, hold=None, ignored=()):
        self.case = case
        self.read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, PAGE)
        if hold is not None:
            before = case.progress.index(hold.encode())
            assert before <= PAGE, "the progress before %r does not fit a page" % hold
            os.write(write_end, b"#" * (PAGE - before))
        env = dict(os.environ)
        env.pop(NAMED_SWITCH, None)
        if named:
            env[NAMED_SWITCH] = "1"
        self.proc = subprocess.Popen(
            [er.ARGV0] + case.args, executable=er.PROGRAMS["converter"], cwd=case.dir,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=write_end, env=env,
            preexec_fn=child_setup(ignored))
        os.close(write_end)
        self.pid = self.proc.pid
        self.progress = bytearray()
        self.reader = None
        self.code = None
        if hold is None:
            self.read_progress()

    def read_progress(self):
        """From now on the progress is read as it comes."""
        def read():
            while chunk := os.read(self.read_end, 65536):
                self.progress += chunk
        self.reader = threading.Thread(target=read)
        self.reader.start()

    def reap(self, options=0):
        """The exit code once the run has ended (negative: the signal)."""
        pid, status = os.waitpid(self.pid, options)
        if pid == self.pid and not os.WIFSTOPPED(status):
            self.code = self.proc.returncode = os.waitstatus_to_exitcode(status)
        return pid, status

    def blocked_on_progress(self):
        """True while the run waits to write its progress (where the kernel
        does not name what a process waits in, any wait counts)."""
        with open("/proc/%d/stat" % self.pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        with open("/proc/%d/wchan" % self.pid) as f:
            wchan = f.read()
        return state == "S" and ("pipe_write" in wchan or wchan in ("", "0"))

    def wait_held(self):
        """Until the run has written all it may and blocks on the next."""
        start = time.monotonic()
        while pipe_bytes(self.read_end) < PAGE or not self.blocked_on_progress():
            self.reap(os.WNOHANG)
            if self.code is not None or time.monotonic() - start > DEADLINE:
                raise AssertionError("the run did not reach its point (exit %s)" % self.code)
            time.sleep(0.001)

    def output_size(self):
        """Bytes of the output file the run has open, or None."""
        fds = "/proc/%d/fd" % self.pid
        for fd in os.listdir(fds):
            try:
                if os.readlink(os.path.join(fds, fd)).startswith(self.case.dir + "/"):
                    return os.stat(os.path.join(fds, fd)).st_size
            except OSError:
                pass  # closed meanwhile
        return None

    def stop_in_data(self, low, high):
        """Stops the run (SIGSTOP) once its output holds low to high bytes."""
        start = time.monotonic()
        while True:
            os.kill(self.pid, signal.SIGSTOP)
            self.reap(os.WUNTRACED)
            if self.code is not None:
                raise MissedPoint("the run ended before it was stopped in its data")
            size = self.output_size()
            if size is not None and size > high:
                raise MissedPoint("the run went past its data (%d bytes)" % size)
            if size is not None and size >= low:
                return size
            if time.monotonic() - start > DEADLINE:
                raise AssertionError("the run did not reach its data")
            os.kill(self.pid, signal.SIGCONT)

    def send(self, sig):
        os.kill(self.pid, sig)
        os.kill(self.pid, signal.SIGCONT)

    def finish(self):
        """Lets the run end; its exit code."""
        if self.reader is None:
            self.read_progress()
        if self.code is None:
            self.reap()
        self.reader.join()
        os.close(self.read_end)
        text = self.progress.decode("utf-8", "replace")
        for sign in ("Sanitizer", "runtime error:"):
            if sign in text:
                raise AssertionError("sanitizer report:\n" + text)
        return self.code

    def kill(self):
        if self.code is None:
            os.kill(self.pid, signal.SIGKILL)
        self.finish()


class Interrupted(MatCase):
    """A raw file and a whole run's output and progress, made once for all
    tests (and removed after them)."""
    named = False
    data_dir = None

    @classmethod
    def setUpClass(cls):
        if Interrupted.data_dir is not None:
            return
        Interrupted.data_dir = tempfile.mkdtemp(prefix="qav_e2e_signals_")
        # 64 channels in buffers of 128 KiB, about 100 MB of data: written in
        # large pieces, and long enough to be stopped in the middle.
        raw = er.generate(Interrupted.data_dir, "raw.fif", meg=60, eeg=3, stim=1, seconds=800,
                          sfreq=1000, bufsize=1000)
        Interrupted.args = ["--raw", raw, "--mat", "out.mat"]
        ref_dir = os.path.join(Interrupted.data_dir, "ref")
        os.mkdir(ref_dir)
        res = er.run(Interrupted.args, ref_dir)
        assert res.status == 0, res.stderr
        Interrupted.progress = res.stderr.encode("utf-8", "surrogateescape")
        Interrupted.reference = os.path.join(ref_dir, "out.mat")
        Interrupted.full_size = os.path.getsize(Interrupted.reference)

    def snapshot(self):
        """Every entry of the folder with its inode and contents."""
        entries = {}
        for name in sorted(os.listdir(self.dir)):
            st = os.lstat(self.path(name))
            with open(self.path(name), "rb") as f:
                entries[name] = (st.st_ino, f.read())
        return entries

    def fresh_folder(self):
        """An empty folder: what one failed case left behind (a hidden file
        of a killed run) must not fail the cases after it."""
        shutil.rmtree(self.dir, ignore_errors=True)
        os.mkdir(self.dir)

    def hidden_files(self):
        return [n for n in os.listdir(self.dir) if n.startswith(".")]

    def assertWholeOutput(self):
        """The folder holds only the output, the reference's bytes (after the
        header, which holds the time of writing)."""
        self.assertEqual(os.listdir(self.dir), ["out.mat"])
        with open(self.path("out.mat"), "rb") as got, open(self.reference, "rb") as want:
            got.seek(128)
            want.seek(128)
            while True:
                a, b = got.read(MIB), want.read(MIB)
                self.assertEqual(a, b, "the output differs from a whole run's")
                if not a:
                    break

    def start_at(self, point, ignored=()):
        """A run held or stopped at the point, its output open there."""
        run = Run(self, self.named, HOLDS.get(point), ignored)
        try:
            if point == "mid-data":
                size = run.stop_in_data(MIB, self.full_size - MIB)
            else:
                run.wait_held()
                size = run.output_size()
            self.assertIsNotNone(size, "the output is open at the point")
            if point == "early":
                self.assertLess(size, MIB)
            elif point == "description":
                self.assertGreater(size, self.full_size - MIB)
            named = self.named or not keeps_unnamed_files(self.dir)
            self.assertEqual(len(self.hidden_files()), 1 if named else 0, self.hidden_files())
        except BaseException:
            run.kill()
            raise
        return run

    def prepared_run(self, point, ignored=()):
        """A fresh folder holding an earlier output, its snapshot, and a run
        held or stopped at the point (start_at); a run that went past the
        point is tried again in a fresh folder."""
        for attempt in range(TRIES):
            self.fresh_folder()
            self.write("out.mat", OLD)
            before = self.snapshot()
            try:
                return self.start_at(point, ignored), before
            except MissedPoint:
                if attempt == TRIES - 1:
                    raise
        raise AssertionError("not reached")

    def check_interrupted(self, sig, points=POINTS):
        """Ended by sig at every point: the folder as it was, the earlier
        output kept."""
        for point in points:
            with self.subTest(signal=sig.name, point=point), reported_at_once():
                run, before = self.prepared_run(point)
                run.send(sig)
                self.assertEqual(run.finish(), -sig, run.progress.decode("utf-8", "replace"))
                self.assertEqual(self.snapshot(), before)


class UnnamedTemporary(Interrupted):
    def setUp(self):
        super().setUp()
        if not keeps_unnamed_files(self.dir):
            self.skipTest("the file system of %s keeps no unnamed files" % self.dir)

    def test_killed_run_leaves_the_folder_as_it_was(self):
        self.check_interrupted(signal.SIGKILL)

    def test_terminated_run_leaves_the_folder_as_it_was(self):
        self.check_interrupted(signal.SIGTERM)


class NamedTemporary(Interrupted):
    named = True

    def test_catchable_signals_remove_the_hidden_file(self):
        # SIGABRT stands for a crash: the sanitizers keep the fault signals.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGABRT):
            self.check_interrupted(sig)


class RunsThatGoOn(Interrupted):
    def test_sigpipe_does_not_end_the_run(self):
        run, _ = self.prepared_run("mid-data")
        run.send(signal.SIGPIPE)
        self.assertEqual(run.finish(), 0, run.progress.decode("utf-8", "replace"))
        self.assertWholeOutput()

    def test_hangup_ignored_at_the_start_stays_ignored(self):
        run, _ = self.prepared_run("early", ignored=(signal.SIGHUP,))
        run.send(signal.SIGHUP)
        self.assertEqual(run.finish(), 0, run.progress.decode("utf-8", "replace"))
        self.assertWholeOutput()

    def test_progress_reader_that_goes_away_does_not_end_the_run(self):
        for point in HOLDS:
            with self.subTest(point=point), reported_at_once():
                run, _ = self.prepared_run(point)
                os.close(run.read_end)  # the next message finds no reader
                run.read_end = os.open(os.devnull, os.O_RDONLY)
                self.assertEqual(run.finish(), 0)
                self.assertWholeOutput()


def tearDownModule():
    if Interrupted.data_dir is not None:
        shutil.rmtree(Interrupted.data_dir, ignore_errors=True)


if __name__ == "__main__":
    rest = er.set_programs(sys.argv)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
