"""FIFF files for the end-to-end tests, read and written byte by byte.

Shares nothing with the project's FIFF library: a reader and a writer that
share a mistake agree with each other, so the tests look at the files through
this small, separate model of the format. Every number is big-endian; a tag
is a 16-byte header (kind, type, size, next) and its data.
"""
import codecs
import struct

import numpy as np

# Tag kinds, block kinds and type codes used here.
FILE_ID, DIR_POINTER, DIRECTORY, BLOCK_START, BLOCK_END = 100, 101, 102, 104, 105
FREE_LIST, NOP = 106, 108
NCHAN, SFREQ, CH_INFO, DATE, LOWPASS, TRANSFORM, HIGHPASS = 200, 201, 203, 204, 219, 222, 223
DATA_BUFFER, DATA_SKIP = 300, 301
B_MEAS, B_MEAS_INFO, B_RAW, B_HPI_RESULT, B_CONT, B_ZANDRI = 100, 101, 102, 109, 112, 119
T_VOID, T_SHORT, T_INT, T_FLOAT, T_DOUBLE, T_SAMPLE16 = 0, 2, 3, 4, 5, 16
T_ID, T_DIR_ENTRY, T_CH_INFO, T_COORD_TRANS = 31, 32, 30, 35
COORD_DEVICE, COORD_HEAD = 1, 4

# Sample types: the big-endian layout in the file and the class of the matrix.
SAMPLE_DTYPE = {T_SHORT: ">i2", T_SAMPLE16: ">i2", T_INT: ">i4", T_FLOAT: ">f4"}
MATRIX_DTYPE = {T_SHORT: np.int16, T_SAMPLE16: np.int16, T_INT: np.int32,
                T_FLOAT: np.float32}


# ---- Writing ----------------------------------------------------------------

def ch_info(scan, name, kind=1, log_no=None, range_=1.0, cal=1.0, coil=3012,
            r0=(0.0, 0.0, 0.0), ex=(1.0, 0.0, 0.0), ey=(0.0, 1.0, 0.0),
            ez=(0.0, 0.0, 1.0), unit=112, unit_mul=0):
    """A 96-byte channel record; name is text (UTF-8) or raw bytes."""
    raw_name = name if isinstance(name, bytes) else name.encode("utf-8")
    assert len(raw_name) <= 15
    return struct.pack(">iiiffi3f3f3f3fii16s", scan, scan if log_no is None else log_no,
                       kind, range_, cal, coil, *r0, *ex, *ey, *ez, unit, unit_mul,
                       raw_name.ljust(16, b"\0"))


def coord_trans(frm, to, rot, move):
    """A 104-byte transformation; the inverse is stored as the transpose."""
    inv = [rot[j][i] for i in range(3) for j in range(3)]
    invmove = [-sum(rot[j][i] * move[j] for j in range(3)) for i in range(3)]
    return struct.pack(">ii9f3f9f3f", frm, to, *[v for row in rot for v in row], *move,
                       *inv, *invmove)


class FiffWriter:
    """Appends tags to a byte array; finish() closes the chain and adds the
    directory (optionally with altered entries)."""

    def __init__(self):
        self.out = bytearray()
        self.entries = []  # (kind, type, size, pos) of every tag, in order
        self.tag(FILE_ID, T_ID, struct.pack(">iiiii", 0x00010003, 7, 8, 1262304000, 0))
        self.dir_pointer_pos = self.tag(DIR_POINTER, T_INT, struct.pack(">i", -1))
        self.tag(FREE_LIST, T_INT, struct.pack(">i", -1))

    def tag(self, kind, type_, data=b"", size=None, next_=0):
        pos = len(self.out)
        size = len(data) if size is None else size
        self.out += struct.pack(">iiii", kind, type_, size, next_) + data
        self.entries.append((kind, type_, size, pos))
        return pos

    def ints(self, kind, *values):
        return self.tag(kind, T_INT, struct.pack(">%di" % len(values), *values))

    def float(self, kind, value):
        return self.tag(kind, T_FLOAT, struct.pack(">f", value))

    def start(self, block):
        return self.ints(BLOCK_START, block)

    def end(self, block):
        return self.ints(BLOCK_END, block)

    def samples(self, type_, values, dir_type=None, dir_size=None):
        """A data buffer of values (samples x channels); dir_type and
        dir_size give the directory entry other values than the tag's."""
        data = np.asarray(values).astype(SAMPLE_DTYPE.get(type_, ">i2")).tobytes()
        pos = self.tag(DATA_BUFFER, type_, data)
        if dir_type is not None or dir_size is not None:
            k, t, s, p = self.entries[-1]
            self.entries[-1] = (k, t if dir_type is None else dir_type,
                                s if dir_size is None else dir_size, p)
        return pos

    def finish(self, directory=True):
        self.tag(NOP, T_VOID, next_=-1)
        if not directory:
            return bytes(self.out)
        dir_pos = len(self.out)
        entries = self.entries + [(-1, -1, -1, -1)]
        data = b"".join(struct.pack(">iiii", *e) for e in entries)
        self.out += struct.pack(">iiii", DIRECTORY, T_DIR_ENTRY, len(data), -1) + data
        struct.pack_into(">i", self.out, self.dir_pointer_pos + 16, dir_pos)
        return bytes(self.out)


IDENTITY_ROT = ((1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0))


def make_raw(chs, items, sfreq=1000.0, lowpass=330.0, highpass=0.1,
             trans=(COORD_DEVICE, COORD_HEAD, IDENTITY_ROT, (0.0, 0.0, 0.04)),
             nchan=None, raw_block=B_RAW, meas=True, meas_info=True, hpi_trans=None,
             directory=True, info_first=()):
    """A raw data file. chs: channel records (bytes); items: ("data", type,
    samples x channels array[, dir_type, dir_size]), ("skip", count) or
    ("tag", kind, type, bytes), in order. A filter value, the transformation
    or nchan of None leaves that tag out (nchan defaults to len(chs));
    hpi_trans puts a transformation in an HPI result block; info_first are
    channel records written before FIFF_NCHAN."""
    w = FiffWriter()
    if meas:
        w.start(B_MEAS)
    if meas_info:
        w.start(B_MEAS_INFO)
        for rec in info_first:
            w.tag(CH_INFO, T_CH_INFO, rec)
        w.ints(NCHAN, len(chs) if nchan is None else nchan)
        w.float(SFREQ, sfreq)
        if lowpass is not None:
            w.float(LOWPASS, lowpass)
        if highpass is not None:
            w.float(HIGHPASS, highpass)
        w.ints(DATE, 1262304000, 250000)
        for rec in chs:
            w.tag(CH_INFO, T_CH_INFO, rec)
        if trans is not None:
            w.tag(TRANSFORM, T_COORD_TRANS, coord_trans(*trans))
        if hpi_trans is not None:
            w.start(B_HPI_RESULT)
            w.tag(TRANSFORM, T_COORD_TRANS, coord_trans(*hpi_trans))
            w.end(B_HPI_RESULT)
        w.end(B_MEAS_INFO)
    w.start(raw_block)
    for item in items:
        if item[0] == "data":
            w.samples(*item[1:])
        elif item[0] == "skip":
            w.ints(DATA_SKIP, item[1])
        else:
            w.tag(*item[1:])
    w.end(raw_block)
    if meas:
        w.end(B_MEAS)
    return w.finish(directory)


def simple_channels(n, names=None, cal=1e-12):
    names = names or ["MEG %04d" % (k + 1) for k in range(n)]
    return [ch_info(k + 1, names[k], cal=cal * (k + 1), r0=(0.01 * k, 0.02, 0.03))
            for k in range(n)]


def ramp(nsamp, nchan, start=0, type_=T_SHORT):
    """Distinct values: channel k at sample j holds start + 10 j + k (+ 0.25
    for floats, so that the fraction survives)."""
    j = np.arange(nsamp).reshape(-1, 1)
    k = np.arange(nchan).reshape(1, -1)
    v = start + 10 * j + k
    return v + 0.25 if type_ == T_FLOAT else v


# ---- Reading ----------------------------------------------------------------

class Tag:
    def __init__(self, kind, type_, size, next_, pos, data, blocks):
        self.kind, self.type, self.size, self.next, self.pos = kind, type_, size, next_, pos
        self.data = data
        self.blocks = blocks  # kinds of the enclosing blocks, outermost first


def read_tags(data):
    """Every tag of the chain from position 0, with its enclosing blocks."""
    tags, stack, pos = [], [], 0
    while 0 <= pos <= len(data) - 16:
        kind, type_, size, next_ = struct.unpack_from(">iiii", data, pos)
        body = data[pos + 16:pos + 16 + size]
        if kind == BLOCK_END and stack:
            stack.pop()
        tags.append(Tag(kind, type_, size, next_, pos, body, tuple(stack)))
        if kind == BLOCK_START:
            stack.append(struct.unpack(">i", body)[0])
        if next_ < 0:
            break
        pos = pos + 16 + size if next_ == 0 else next_
    return tags


class RawFile:
    """What a raw data file holds, as the converter should see it."""

    def __init__(self, path):
        with open(path, "rb") as f:
            tags = read_tags(f.read())
        info = [t for t in tags if t.blocks[-1:] == (B_MEAS_INFO,)]
        hpi = [t for t in tags if t.blocks[-2:] == (B_MEAS_INFO, B_HPI_RESULT)]
        self.nchan = self.sfreq = self.lowpass = self.highpass = None
        self.trans = None
        chs = {}
        for t in info:
            if t.kind == NCHAN:
                self.nchan = struct.unpack(">i", t.data[:4])[0]
            elif t.kind == SFREQ:
                self.sfreq = struct.unpack(">f", t.data[:4])[0]
            elif t.kind == LOWPASS:
                self.lowpass = struct.unpack(">f", t.data[:4])[0]
            elif t.kind == HIGHPASS:
                self.highpass = struct.unpack(">f", t.data[:4])[0]
            elif t.kind == CH_INFO:
                ch = parse_ch_info(t.data)
                chs[ch["scan"]] = ch
            elif t.kind == TRANSFORM:
                self.trans = parse_trans(t.data, self.trans)
        for t in hpi:
            if self.trans is None and t.kind == TRANSFORM:
                self.trans = parse_trans(t.data, None)
        if self.lowpass is None:
            self.lowpass = np.float32(0.5) * np.float32(self.sfreq)
        if self.highpass is None:
            self.highpass = 0.0
        self.chs = [chs[s] for s in sorted(chs)]
        raw = next((b for b in (B_RAW, B_CONT) if any(t.blocks[-1:] == (b,) for t in tags)))
        self.entries = [t for t in tags if t.blocks[-1:] == (raw,)
                        and t.kind not in (BLOCK_START, BLOCK_END)]

    def buffers(self):
        return [t for t in self.entries if t.kind == DATA_BUFFER]

    def samples(self, t):
        """A buffer's samples, samples x channels, in the file's width."""
        v = np.frombuffer(t.data, dtype=SAMPLE_DTYPE[t.type])
        n = len(v) // self.nchan
        return v[:n * self.nchan].reshape(n, self.nchan).astype(MATRIX_DTYPE[t.type])

    def buf_size(self):
        t = self.buffers()[0]
        return t.size // (self.nchan * np.dtype(SAMPLE_DTYPE[t.type]).itemsize)

    def count(self, t, previous):
        """Samples of a data buffer; a buffer of a type that holds no samples
        repeats the count of the one before it."""
        if t.type not in SAMPLE_DTYPE:
            return previous
        return t.size // (self.nchan * np.dtype(SAMPLE_DTYPE[t.type]).itemsize)

    def layout(self):
        """(first column, sample count, buffer) for every data buffer, and the
        column count: a skip counts only between two buffers."""
        at, pending, nval, out = 0, 0, 0, []
        for t in self.entries:
            if t.kind == DATA_BUFFER:
                at += pending * self.buf_size()
                pending = 0
                nval = self.count(t, nval)
                out.append((at, nval, t))
                at += nval
            elif t.kind == DATA_SKIP and at > 0:
                pending += struct.unpack(">i", t.data[:4])[0]
        return out, at

    def matrix(self, picks, first=0, count=None, factors=None):
        """The expected data matrix: picks x columns, zeros in the gaps; only
        the count columns from first on when count is given. Its class is
        that of the first buffer in the columns (of the last buffer when
        none is). With factors (one per pick), each buffer's samples in
        single precision times them: floats whatever each buffer holds."""
        placed, ncol = self.layout()
        count = ncol - first if count is None else count
        held = [t for col, n, t in placed
                if t.type in SAMPLE_DTYPE and col < first + count and col + n > first]
        dtype = MATRIX_DTYPE[(held or [placed[-1][2]])[0].type]
        m = np.zeros((len(picks), count), dtype=np.float32 if factors is not None else dtype)
        for col, _, t in placed:
            s = self.samples(t)
            lo, hi = max(col, first), min(col + len(s), first + count)
            if lo < hi:
                part = s[lo - col:hi - col, picks].T
                if factors is not None:
                    part = (part.astype(np.float32) * factors[:, np.newaxis]).astype(np.float32)
                m[:, lo - first:hi - first] = part
        return m

    def window(self, start, end):
        """(first sample, sample count) of the window from start to end (the
        texts as typed, None when not given): each time times the sampling
        frequency in double precision, rounded half away from zero; the end
        cut to the end of the recording."""
        def sample(text):
            x = float(text) * float(self.sfreq)
            whole = int(x)
            return whole + (1 if x - whole >= 0.5 else 0)
        _, ncol = self.layout()
        first = 0 if start is None else sample(start)
        last = ncol if end is None else min(sample(end), ncol)
        return first, last - first

    def buffers_in(self, first, count):
        """The number of data buffers that hold a sample of the window."""
        placed, _ = self.layout()
        return sum(1 for col, n, _ in placed if col < first + count and col + n > first)

    def factors(self, picks):
        """Each picked channel's range times its cal (1 for STI 014 in any
        letter case), in single precision."""
        return np.array([np.float32(self.chs[p]["range"]) *
                         np.float32(1.0 if self.chs[p]["name"].lower() == "sti 014"
                                    else self.chs[p]["cal"]) for p in picks], dtype=np.float32)

    def buffer_table(self):
        placed, _ = self.layout()
        return np.array([[t.type, t.pos + 16, col, n] for col, n, t in placed],
                        dtype=np.int32).reshape(-1, 4)


def _latin1_each(err):
    return err.object[err.start:err.end].decode("latin-1"), err.end


codecs.register_error("e2e_latin1_each", _latin1_each)


def decode_text(raw):
    """Each well-formed UTF-8 sequence as its character, every other byte as
    the Latin-1 character of that byte."""
    return raw.decode("utf-8", "e2e_latin1_each")


def parse_ch_info(data):
    v = struct.unpack(">iiiffi3f3f3f3fii16s", data[:96])
    name = decode_text(v[20].split(b"\0")[0])
    return {"scan": v[0], "log": v[1], "kind": v[2], "range": v[3], "cal": v[4],
            "coil": v[5], "pos": v[6:18], "unit": v[18], "unit_mul": v[19], "name": name}


def parse_trans(data, current):
    v = struct.unpack(">ii9f3f", data[:56])
    if v[0] != COORD_DEVICE or v[1] != COORD_HEAD:
        return current
    m = np.zeros((4, 4))
    m[:3, :3] = np.array(v[2:11], dtype=np.float32).reshape(3, 3)
    m[:3, 3] = np.array(v[11:14], dtype=np.float32)
    m[3, 3] = 1.0
    return m
