#!/usr/bin/python3
"""No partial output and no lost file: whatever a run fails on, a file the
user already had at the output path stays byte for byte (and inode for
inode), a symbolic link stays a link, and no temporary file is left in the
output folder. Write failures after the output was opened are provoked with
a file size limit (the converter ignores SIGXFSZ, so the write returns
EFBIG), a small file system of its own where one can be mounted, and
/dev/full; each is reported with the system's reason when it happens. A
write-protected output is refused. Paths of descriptors (/dev/stdout,
/dev/fd/N) work for pipes and files alike.

usage: e2e_output_test.py CONVERTER GENERATOR [unittest options]
"""
import sys

sys.dont_write_bytecode = True  # keep the source folder clean

import os
import resource
import shutil
import signal
import stat
import subprocess
import threading
import unittest

import e2e_fiff as ff
import e2e_run as er
from e2e_run import MatCase

OLD = b"what the user had before\x00\xff" * 40
WRITE_LIMIT_MESSAGE = "Could not write file out.mat : File too large"
NOBODY = 65534

# Runs the converter (argv: the program, then its arguments) in the folder
# out, on a file system of size bytes mounted there, after copying the file
# old there as out.mat; then lists the folder into out.listing and copies
# out.mat to out.kept, beside it. No listing: nothing could be mounted.
SMALL_FS = r'''
size=$1 out=$2 old=$3; shift 3
mount -t tmpfs -o "size=$size" qav_small "$out" || exit 1
cp "$old" "$out/out.mat" || exit 1
conv=$1; shift
(cd "$out" && exec -a qav_raw2mat "$conv" "$@")
status=$?
ls -A "$out" > "$out.listing"
cp "$out/out.mat" "$out.kept"
exit $status
'''


def file_size_limit(nbytes):
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (nbytes, nbytes))
    return limit


def as_nobody():
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def with_umask(mask):
    def set_mask():
        os.umask(mask)
    return set_mask


class OutputCase(MatCase):
    def setUp(self):
        super().setUp()
        # 10 buffers of 1000 samples of 4 channels: an 80000-byte data
        # matrix, written past the staging of small pieces.
        er.small_sample(self.dir, seconds=10, bufsize=1000)
        self.raw = ff.RawFile(self.path("raw.fif"))

    def existing(self, name="out.mat"):
        path = self.write(name, OLD)
        return path, os.stat(path).st_ino

    def assertUntouched(self, path, inode):
        with open(path, "rb") as f:
            self.assertEqual(f.read(), OLD, "the earlier file changed")
        self.assertEqual(os.stat(path).st_ino, inode, "the earlier file was replaced")


class FailuresBeforeOutput(OutputCase):
    def test_earlier_file_survives_every_failure_before_writing(self):
        self.write("sel_missing.txt", "MEG 0001\nNOPE\n")
        self.write("sel_empty.txt", "# none\n")
        self.write("mixed.fif", ff.make_raw(ff.simple_channels(2), [
            ("data", 2, ff.ramp(10, 2)), ("data", 3, ff.ramp(10, 2))]))
        self.write("mismatch.fif", ff.make_raw(ff.simple_channels(2), [
            ("data", 2, ff.ramp(10, 2)), ("data", 2, ff.ramp(12, 2), 2, 40)]))
        self.write("huge.fif", ff.make_raw(ff.simple_channels(4), [
            ("data", 2, ff.ramp(100, 4)), ("skip", 3000000), ("data", 2, ff.ramp(100, 4))]))
        self.write("many.fif", ff.make_raw(ff.simple_channels(2), [
            ("data", 2, ff.ramp(100, 2)), ("skip", 30000000), ("data", 2, ff.ramp(100, 2))]))
        self.write("zandri.fif", ff.make_raw(ff.simple_channels(2), [("data", 2, ff.ramp(10, 2))],
                                             raw_block=ff.B_ZANDRI))
        cases = [
            (["--raw", "absent.fif"], "absent.fif : No such file or directory"),
            (["--raw", "zandri.fif"], "No raw data in this file."),
            (["--raw", "raw.fif", "--sel", "sel_missing.txt"], "Didn't find channel called NOPE"),
            (["--raw", "raw.fif", "--sel", "sel_empty.txt"],
             "No channels selected in sel_empty.txt"),
            (["--raw", "raw.fif", "--sel", "absent.txt"], "absent.txt : No such file or directory"),
            (["--raw", "raw.fif", "--tag", "9lives"],
             "--tag: 9lives is not a valid variable name prefix (a letter, then letters, "
             "digits and underscores, at most 54 characters)."),
            (["--raw", "mixed.fif"], "Raw data buffers of different types (2 and 3) cannot be "
                                     "combined"),
            (["--raw", "mismatch.fif"], "does not match its directory entry"),
            (["--raw", "huge.fif"], "Raw data too large for a MAT file variable (2400001752 bytes); "
                                  "write --mat-version 7.3, or convert fewer channels or a "
                                  "shorter window"),
            (["--raw", "many.fif"], "Too many samples in this file (3000000200)"),
            (["--raw", "many.fif", "--info"], "Too many samples in this file (3000000200)"),
        ]
        before = sorted(os.listdir(self.dir)) + ["out.mat"]
        for args, message in cases:
            with self.subTest(args=args):
                path, inode = self.existing()
                self.assertFailed(er.run(args + ["--mat", "out.mat"], self.dir), message)
                self.assertUntouched(path, inode)
                self.assertDirHolds(before)


class OutputIsAnInput(OutputCase):
    def test_output_naming_an_input_is_refused_before_anything_is_read(self):
        self.write("sel.txt", "MEG 0001\n")
        os.symlink("raw.fif", self.path("link.fif"))
        os.symlink("sel.txt", self.path("link.txt"))
        os.mkdir(self.path("sub"))
        cases = [  # raw file, selection file, output, the input it names
            ("raw.fif", None, "raw.fif", "raw.fif"),
            ("raw.fif", None, "./sub/../raw.fif", "raw.fif"),
            ("raw.fif", None, "link.fif", "raw.fif"),
            ("link.fif", None, "raw.fif", "link.fif"),
            ("raw.fif", "sel.txt", "sel.txt", "sel.txt"),
            ("raw.fif", "link.txt", "sel.txt", "link.txt"),
            ("raw.fif", "sel.txt", "link.txt", "sel.txt"),
        ]
        snapshot = self.snapshot()
        for raw, sel, mat, other in cases:
            with self.subTest(raw=raw, sel=sel, mat=mat):
                args = ["--raw", raw, "--mat", mat] + (["--sel", sel] if sel else [])
                res = er.run(args, self.dir)
                self.assertRun(res, 1, er.banner(raw, sel, mat) + [
                    "Output file %s is the same file as %s" % (mat, other), ""])
                self.assertEqual(self.snapshot(), snapshot)

    def snapshot(self):
        """Every entry of the folder: its kind, inode and contents."""
        entries = {}
        for name in sorted(os.listdir(self.dir)):
            st = os.lstat(self.path(name))
            if stat.S_ISREG(st.st_mode):
                with open(self.path(name), "rb") as f:
                    entries[name] = (st.st_ino, f.read())
            else:
                entries[name] = (st.st_ino, stat.S_IFMT(st.st_mode))
        return entries


class FailuresWhileWriting(OutputCase):
    def cases(self):
        """label, file size limit, extra options, the progress lines written
        before the failure (the last one left open) and the message."""
        data_fields = er.expected_vars(self.raw, "raw.fif")[1][1]
        info_fields = er.expected_vars(self.raw, "raw.fif", info_only=True)[0][1]
        full = er.writing("out.mat", data_fields)
        info = er.writing("out.mat", info_fields, data=False)
        return [
            # The data wait in memory until the variable is complete.
            ("data variable", 1000, [], ["Writing out.mat...", "\tRaw data..."],
             WRITE_LIMIT_MESSAGE),
            ("no room at all", 0, [], ["Writing out.mat...", "\tRaw data..."],
             WRITE_LIMIT_MESSAGE),
            # Room for the header and the data variable, not the description:
            # the small pieces wait in memory until the file is closed.
            ("at the close", 81500, [], full[:-1] + [""], WRITE_LIMIT_MESSAGE),
            ("info only", 500, ["--info"], info[:-1] + [""], WRITE_LIMIT_MESSAGE),
        ]

    def run_limited(self, limit, extra):
        return er.run(["--raw", "raw.fif", "--mat", "out.mat"] + extra, self.dir,
                      preexec_fn=file_size_limit(limit))

    def expected_lines(self, extra, writing, message):
        lines = er.success_lines("raw.fif", self.raw, mat="out.mat", tag_fields=[],
                                 info_only="--info" in extra)
        lines = lines[:lines.index("Writing out.mat...")]
        return lines + writing[:-1] + [writing[-1] + message, ""]

    def test_earlier_file_survives_a_failed_write(self):
        for label, limit, extra, writing, message in self.cases():
            with self.subTest(label):
                path, inode = self.existing()
                res = self.run_limited(limit, extra)
                self.assertRun(res, 1, self.expected_lines(extra, writing, message))
                self.assertUntouched(path, inode)
                self.assertDirHolds(["raw.fif", "out.mat"])

    def test_failed_write_leaves_no_file_where_there_was_none(self):
        for label, limit, extra, writing, message in self.cases():
            with self.subTest(label):
                res = self.run_limited(limit, extra)
                self.assertRun(res, 1, self.expected_lines(extra, writing, message))
                self.assertDirHolds(["raw.fif"])

    def test_link_and_its_target_survive_a_failed_write(self):
        os.mkdir(self.path("real"))
        target, inode = self.existing(os.path.join("real", "kept.mat"))
        os.symlink(os.path.join("real", "kept.mat"), self.path("out.mat"))
        res = self.run_limited(1000, [])
        self.assertEqual(res.status, 1, res.stderr)
        self.assertTrue(os.path.islink(self.path("out.mat")))
        self.assertEqual(os.readlink(self.path("out.mat")), os.path.join("real", "kept.mat"))
        self.assertUntouched(target, inode)
        self.assertEqual(os.listdir(self.path("real")), ["kept.mat"])


class FailuresWhileReading(MatCase):
    """A write that fails while the buffers are read stops the reading there,
    with the system's reason after the dots of the buffers read."""

    def setUp(self):
        super().setUp()
        # 3 buffers of 10000 samples of 4 channels: 80000 bytes each, every
        # one written as it is read.
        er.small_sample(self.dir, seconds=30, bufsize=10000)
        self.raw = ff.RawFile(self.path("raw.fif"))
        self.old = self.write("out.mat", OLD)
        self.inode = os.stat(self.old).st_ino

    def expected_lines(self, mat, last_line):
        lines = er.success_lines("raw.fif", self.raw, mat=mat, tag_fields=[])
        cut = [k for k, line in enumerate(lines) if str(line).startswith("Reading data")][0]
        return lines[:cut] + [last_line, ""]

    def assertKept(self, content, inode):
        self.assertEqual(content, OLD, "the earlier file changed")
        self.assertEqual(inode, self.inode, "the earlier file was replaced")

    def test_file_size_limit_stops_the_reading(self):
        def limit():  # SIGXFSZ keeps its default action: the converter ignores it
            resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))
        res = er.run(["--raw", "raw.fif", "--mat", "out.mat"], self.dir, preexec_fn=limit)
        self.assertRun(res, 1, self.expected_lines("out.mat", "Reading data.." +
                                                   WRITE_LIMIT_MESSAGE))
        with open(self.old, "rb") as f:
            self.assertKept(f.read(), os.stat(self.old).st_ino)
        self.assertDirHolds(["raw.fif", "out.mat"])

    def test_full_file_system_stops_the_reading(self):
        # Room for the earlier file and the first buffer, not the second.
        os.mkdir(self.path("small"))
        namespace = ["unshare", "--mount"] + (["--map-root-user"] if os.geteuid() else [])
        args = namespace + ["bash", "-c", SMALL_FS, "small_fs", "100k", self.path("small"),
                            self.old, er.PROGRAMS["converter"], "--raw", "../raw.fif",
                            "--mat", "out.mat"]
        if shutil.which("unshare") is None:
            self.skipTest("no unshare")
        proc = subprocess.run(args, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
        if not os.path.exists(self.path("small.listing")):
            self.skipTest("no file system of its own can be mounted here: " +
                          proc.stderr.decode("utf-8", "replace").strip())
        res = er.Result(proc)
        self.assertEqual(res.stdout, b"")
        self.assertEqual(res.status, 1, res.stderr)
        self.assertEqual(res.lines[-3:], ["Pick raw data from all channels",
                                          "Reading data..Could not write file out.mat : "
                                          "No space left on device", ""])
        with open(self.path("small.listing")) as f:
            self.assertEqual(f.read().split(), ["out.mat"])
        with open(self.path("small.kept"), "rb") as f:
            self.assertEqual(f.read(), OLD)

    def test_device_without_room(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        res = er.run(["--raw", "raw.fif", "--mat", "/dev/full"], self.dir)
        lines = er.success_lines("raw.fif", self.raw, mat="/dev/full", tag_fields=[])
        cut = lines.index("Writing /dev/full...") + 1
        self.assertRun(res, 1, lines[:cut] + [
            "\tRaw data...Could not write file /dev/full : No space left on device", ""])
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/full").st_mode))


class Success(OutputCase):
    def convert(self, mat="out.mat", preexec_fn=None):
        res = er.run(["--raw", "raw.fif", "--mat", mat], self.dir, preexec_fn=preexec_fn)
        expected = er.expected_vars(self.raw, "raw.fif")
        self.assertRun(res, 0, er.success_lines("raw.fif", self.raw, mat=mat,
                                                tag_fields=expected[1][1]))
        return expected

    def test_replaces_an_earlier_file_whole(self):
        self.existing()
        expected = self.convert()
        self.assertMat(self.path("out.mat"), expected)
        self.assertDirHolds(["raw.fif", "out.mat"])

    def test_new_file_gets_the_mode_of_an_ordinary_creation(self):
        for mask, mode in [(0o022, 0o644), (0o027, 0o640), (0o077, 0o600)]:
            with self.subTest(umask=oct(mask)):
                name = "m%o.mat" % mask
                self.convert(name, preexec_fn=with_umask(mask))
                self.assertEqual(stat.S_IMODE(os.stat(self.path(name)).st_mode), mode)

    def test_replaced_file_keeps_its_permissions_and_owner(self):
        root = os.geteuid() == 0
        # Root may write a write-protected file, and replaces it too.
        for mode in (0o640, 0o600) + ((0o444,) if root else ()):
            with self.subTest(mode=oct(mode)):
                path, inode = self.existing()
                os.chmod(path, mode)
                if root:
                    os.chown(path, 1234, 5678)
                self.assertMat(path, self.convert(preexec_fn=with_umask(0o022)))
                st = os.stat(path)
                self.assertNotEqual(st.st_ino, inode)
                self.assertEqual(stat.S_IMODE(st.st_mode), mode)
                if root:
                    self.assertEqual((st.st_uid, st.st_gid), (1234, 5678))

    def test_hard_link_to_the_input_is_broken_and_the_input_kept(self):
        with open(self.path("raw.fif"), "rb") as f:
            before = f.read()
        inode = os.stat(self.path("raw.fif")).st_ino
        os.link(self.path("raw.fif"), self.path("out.mat"))
        self.assertMat(self.path("out.mat"), self.convert())
        with open(self.path("raw.fif"), "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(os.stat(self.path("raw.fif")).st_ino, inode)
        self.assertNotEqual(os.stat(self.path("out.mat")).st_ino, inode)

    def test_link_stays_and_its_target_is_replaced(self):
        os.mkdir(self.path("real"))
        for label, make_target in [("existing target", True), ("dangling link", False)]:
            with self.subTest(label):
                target = os.path.join("real", label.replace(" ", "_") + ".mat")
                if make_target:
                    self.existing(target)
                if os.path.lexists(self.path("out.mat")):
                    os.remove(self.path("out.mat"))
                os.symlink(target, self.path("out.mat"))
                expected = self.convert()
                self.assertTrue(os.path.islink(self.path("out.mat")))
                self.assertEqual(os.readlink(self.path("out.mat")), target)
                self.assertMat(self.path(target), expected)
        self.assertEqual(sorted(os.listdir(self.path("real"))),
                         ["dangling_link.mat", "existing_target.mat"])

    def test_write_protected_file_is_kept(self):
        path, inode = self.existing()
        os.chmod(path, 0o444)
        as_user = None
        if os.geteuid() == 0:  # root writes anything: the run is made as nobody
            os.chmod(self.dir, 0o777)
            as_user = as_nobody
        res = er.run(["--raw", "raw.fif", "--mat", "out.mat"], self.dir, preexec_fn=as_user)
        lines = er.success_lines("raw.fif", self.raw, mat="out.mat", tag_fields=[])
        cut = lines.index("Writing out.mat...")
        self.assertRun(res, 1, lines[:cut] + ["Could not create file out.mat : Permission denied",
                                              ""])
        self.assertUntouched(path, inode)
        self.assertDirHolds(["raw.fif", "out.mat"])

    def test_writable_file_in_a_folder_that_refuses_new_files_says_why(self):
        """A shell redirection would write such a file in place; the
        converter makes the new file beside it, and says so."""
        path, inode = self.existing()
        os.chmod(path, 0o666)
        as_user = None
        if os.geteuid() == 0:  # the folder is root's; the run is made as nobody
            os.chmod(self.dir, 0o755)
            as_user = as_nobody
        else:
            os.chmod(self.dir, 0o555)
            self.addCleanup(os.chmod, self.dir, 0o755)
        res = er.run(["--raw", "raw.fif", "--mat", "out.mat"], self.dir, preexec_fn=as_user)
        lines = er.success_lines("raw.fif", self.raw, mat="out.mat", tag_fields=[])
        cut = lines.index("Writing out.mat...")
        self.assertRun(res, 1, lines[:cut] + [
            "Could not create file out.mat : Permission denied (the new file is made in the "
            "same folder and renamed into place, so the folder must be writable)", ""])
        self.assertUntouched(path, inode)
        self.assertDirHolds(["raw.fif", "out.mat"])

    def test_paths_of_descriptors_for_pipes_and_files(self):
        expected = self.convert("file.mat")
        with open(self.path("file.mat"), "rb") as f:
            whole = f.read()[128:]  # after the header, which holds the time
        # /dev/stdout into a pipe
        res = er.run(["--raw", "raw.fif", "--mat", "/dev/stdout"], self.dir)
        self.assertLines(res, er.success_lines("raw.fif", self.raw, mat="/dev/stdout",
                                               tag_fields=expected[1][1]))
        self.assertEqual(res.status, 0)
        self.assertEqual(res.stdout[128:], whole)
        # /dev/fd/N of a pipe
        r, w = os.pipe()
        got = []

        def read():
            with os.fdopen(r, "rb") as f:
                got.append(f.read())
        reader = threading.Thread(target=read)
        reader.start()
        try:
            res = er.run(["--raw", "raw.fif", "--mat", "/dev/fd/%d" % w], self.dir,
                         pass_fds=(w,))
        finally:
            os.close(w)
            reader.join()
        self.assertEqual(res.status, 0, res.stderr)
        self.assertEqual(got[0][128:], whole)
        # /dev/stdout of a regular file
        with open(self.path("redirected.mat"), "wb") as out:
            proc = subprocess.run([er.ARGV0, "--raw", "raw.fif", "--mat", "/dev/stdout"],
                                  executable=er.PROGRAMS["converter"], cwd=self.dir,
                                  stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.DEVNULL)
        self.assertEqual(proc.returncode, 0)
        self.assertMat(self.path("redirected.mat"), expected)
        self.assertDirHolds(["raw.fif", "file.mat", "redirected.mat"])

    def test_missing_folder_gives_could_not_create(self):
        res = er.run(["--raw", "raw.fif", "--mat", "nodir/out.mat"], self.dir)
        lines = er.success_lines("raw.fif", self.raw, mat="nodir/out.mat", tag_fields=[])
        cut = lines.index("Writing nodir/out.mat...")
        self.assertRun(res, 1, lines[:cut] + [
            "Could not create file nodir/out.mat : No such file or directory", ""])
        self.assertDirHolds(["raw.fif"])

    def test_folder_as_output_is_left_alone(self):
        os.mkdir(self.path("out.mat"))
        res = er.run(["--raw", "raw.fif", "--mat", "out.mat"], self.dir)
        self.assertFailed(res, "Could not create file out.mat : Is a directory")
        self.assertTrue(os.path.isdir(self.path("out.mat")))
        self.assertEqual(os.listdir(self.path("out.mat")), [])
        self.assertDirHolds(["raw.fif", "out.mat"])

    def test_device_and_pipe_are_written_directly(self):
        self.convert("/dev/null")
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))
        os.mkfifo(self.path("pipe.mat"))
        with open(self.path("caught.mat"), "wb") as sink:
            reader = subprocess.Popen(["cat", self.path("pipe.mat")], stdout=sink)
            try:
                expected = self.convert("pipe.mat")
                reader.wait(timeout=60)
            finally:
                if reader.poll() is None:
                    reader.kill()
                    reader.wait()
        self.assertTrue(stat.S_ISFIFO(os.stat(self.path("pipe.mat")).st_mode))
        self.assertMat(self.path("caught.mat"), expected)
        self.assertDirHolds(["raw.fif", "pipe.mat", "caught.mat"])


if __name__ == "__main__":
    rest = er.set_programs(sys.argv)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
