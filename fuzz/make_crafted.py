#!/usr/bin/python3
"""Writes the crafted inputs of fuzz/crafted/, byte by byte, with a minimal
big-endian writer of its own (sharing no code with the library, so that a
mistake of ours is not mirrored here). Each input has one defect and must
fail with one clear message (NAME.expected holds it; {FILE} stands for the
input's path):

  converter/       small, otherwise well-formed raw data files that the
                   converter refuses;
  transform_text/  transform text files that the transform reader refuses;
  raw_buffers/     raw data files whose device-to-head transformation, or
                   one of whose data buffers read with the sample count of
                   its directory entry, is refused;
  matrix/          FIFF files whose last matrix tag (or its directory entry)
                   one of the matrix readers must refuse; NAME.expected holds
                   the reader on its first line and the message on its second.
  named_matrix/    FIFF files of named-matrix blocks whose matrix of kind
                   3415, looked for among the blocks of the top level, the
                   dense or the sparse named-matrix reader must refuse;
                   NAME.expected holds the reader and the message as above.

usage: make_crafted.py [OUTDIR]   (default: the folder beside this script;
                                   each set goes into its own subfolder)
"""
import os
import struct
import sys

FILE_ID, DIR_POINTER, DIRECTORY, BLOCK_START, BLOCK_END, FREE_LIST, NOP = (
    100, 101, 102, 104, 105, 106, 108)
NCHAN, SFREQ, CH_INFO, LOWPASS, TRANSFORM, HIGHPASS = 200, 201, 203, 219, 222, 223
DATA_BUFFER, DATA_SKIP = 300, 301
MEAS, MEAS_INFO, RAW = 100, 101, 102
T_SHORT, T_INT, T_FLOAT, T_ID, T_DIR, T_CH, T_TRANS = 2, 3, 4, 31, 32, 30, 35
DEVICE, HEAD = 1, 4


class Fif:
    def __init__(self):
        self.b = bytearray()
        self.dir = []

    def tag(self, kind, typ, data, nxt=0, size=None):
        pos = len(self.b)
        size = len(data) if size is None else size
        self.b += struct.pack(">iiii", kind, typ, size, nxt) + data
        self.dir.append((kind, typ, size, pos))
        return pos

    def i(self, kind, v):
        return self.tag(kind, T_INT, struct.pack(">i", v))

    def f(self, kind, v):
        return self.tag(kind, T_FLOAT, struct.pack(">f", v))

    def start(self, dirptr=-1):
        self.tag(FILE_ID, T_ID, struct.pack(">iiiii", 0x10003, 1, 2, 3, 4))
        self.i(DIR_POINTER, dirptr)
        self.i(FREE_LIST, -1)

    def ch(self, scan, name, kind=1, size=None):
        rec = struct.pack(">iiiff", scan, scan, kind, 1.0, 1.0)
        rec += struct.pack(">i12f", 0, *([0.0] * 12)) + struct.pack(">ii", 112, 0)
        rec += name.encode().ljust(16, b"\0")
        if size is not None:
            rec = rec[:size]
        return self.tag(CH_INFO, T_CH, rec)

    def meas_info(self, nchan=2, names=("MEG 0001", "MEG 0002"), trans=False, trans_size=None):
        """With trans, a device-to-head transformation after the channels
        (cut to trans_size bytes when given)."""
        self.i(BLOCK_START, MEAS_INFO)
        self.i(NCHAN, nchan)
        self.f(SFREQ, 1000.0)
        self.f(LOWPASS, 300.0)
        self.f(HIGHPASS, 0.1)
        for k, n in enumerate(names):
            self.ch(k + 1, n)
        if trans:
            self.trans(DEVICE, HEAD, trans_size)
        self.i(BLOCK_END, MEAS_INFO)

    def trans(self, frm, to, size=None):
        rec = struct.pack(">ii", frm, to)
        rec += struct.pack(">12f", 1, 0, 0, 0, 1, 0, 0, 0, 1, 0.01, 0, 0)
        rec += struct.pack(">12f", 1, 0, 0, 0, 1, 0, 0, 0, 1, -0.01, 0, 0)
        return self.tag(TRANSFORM, T_TRANS, rec[:size])

    def buffer(self, nchan, nsamp, typ=T_SHORT, size=None):
        fmt = {T_SHORT: "h", T_INT: "i", T_FLOAT: "f"}[typ]
        vals = [k % 100 for k in range(nchan * nsamp)]
        return self.tag(DATA_BUFFER, typ, struct.pack(">%d%s" % (len(vals), fmt), *vals),
                        size=size)

    def end(self):
        self.tag(NOP, 0, b"", nxt=-1)

    def put_dir(self):
        """Appends the directory and points the directory pointer at it."""
        entries = list(self.dir) + [(-1, -1, -1, -1)]
        pos = len(self.b)
        data = b"".join(struct.pack(">iiii", *e) for e in entries)
        self.b += struct.pack(">iiii", DIRECTORY, T_DIR, len(data), -1) + data
        struct.pack_into(">i", self.b, 36 + 16, pos)


def raw_file(buffers=((2, 10),), nchan=2, names=("MEG 0001", "MEG 0002"), skips=(),
             trans=False, trans_size=None):
    """A raw data file; trans and trans_size as for Fif.meas_info."""
    f = Fif()
    f.start()
    f.i(BLOCK_START, MEAS)
    f.meas_info(nchan, names, trans, trans_size)
    f.i(BLOCK_START, RAW)
    for k, b in enumerate(buffers):
        for after, n in skips:
            if after == k:
                f.i(DATA_SKIP, n)
        f.buffer(*b)
    f.i(BLOCK_END, RAW)
    f.i(BLOCK_END, MEAS)
    f.end()
    return f


def cases():
    yield "short-file", b"\0\0\0\x64\0\0\0", "File {FILE} is too short to be a FIFF file"

    f = raw_file()
    struct.pack_into(">i", f.b, 8, 24)  # file id claims 24 bytes
    yield "file-id-wrong-size", f.b, "File {FILE} does not start properly!"

    f = Fif()
    f.start()
    f.i(BLOCK_START, MEAS)
    loop = f.i(BLOCK_END, MEAS)
    struct.pack_into(">i", f.b, loop + 12, 36)  # next points back to the pointer tag
    f.end()
    yield "next-loop", f.b, "Could not create tag directory!"

    f = Fif()
    f.start()
    for _ in range(1001):
        f.i(BLOCK_START, MEAS)
    for _ in range(1001):
        f.i(BLOCK_END, MEAS)
    f.end()
    yield "nested-1001", f.b, "Blocks nested too deeply in {FILE}"

    f = Fif()
    f.start()
    f.tag(DIRECTORY, T_DIR, struct.pack(">iiii", -1, -1, -1, -1), nxt=-1)
    struct.pack_into(">i", f.b, 36 + 16, 76)
    yield "directory-too-short", f.b, "Could not read tag directory!"

    f = raw_file()
    f.put_dir()
    struct.pack_into(">i", f.b, 36 + 16, len(f.b) + 1000)  # pointer past the end
    yield "directory-pointer-past-end", f.b, "Could not read tag directory!"

    f = Fif()
    f.start()
    f.i(BLOCK_START, MEAS)
    f.i(BLOCK_START, MEAS_INFO)
    f.i(NCHAN, 1)
    f.f(SFREQ, 1000.0)
    pos = f.ch(1, "MEG 0001", size=40)
    f.i(BLOCK_END, MEAS_INFO)
    f.i(BLOCK_START, RAW)
    f.buffer(1, 10)
    f.i(BLOCK_END, RAW)
    f.i(BLOCK_END, MEAS)
    f.end()
    yield "ch-info-40-bytes", f.b, f"Tag of kind 203 at position {pos} is too short (40 bytes)"

    f = raw_file(skips=((1, -3),), buffers=((2, 10), (2, 10)))
    skip = [e for e in f.dir if e[0] == DATA_SKIP][0][3]
    yield "negative-skip", f.b, f"Negative data skip count at position {skip}"

    f = raw_file(skips=((1, 0x7fffffff),), buffers=((2, 10), (2, 10)))
    yield "skip-overflows-samples", f.b, "Too many samples in this file (21474836490)"

    f = raw_file(nchan=0, names=())
    yield "no-channels", f.b, "No channels in this file."

    f = raw_file(buffers=((2, 10, T_SHORT), (2, 10, T_INT)))
    yield "mixed-buffer-types", f.b, \
        "Raw data buffers of different types (2 and 3) cannot be combined"

    f = raw_file(buffers=((2, 10), (2, 10)))
    f.put_dir()
    # The directory promises 40 bytes for the second buffer; the tag holds 40
    # too, but says it holds 32-bit integers.
    second = [e for e in f.dir if e[0] == DATA_BUFFER][1][3]
    struct.pack_into(">i", f.b, second + 4, T_INT)
    yield "buffer-type-differs-from-directory", f.b, \
        f"Data buffer at position {second} does not match its directory entry"

    f = raw_file()
    buf = [e for e in f.dir if e[0] == DATA_BUFFER][0][3]
    struct.pack_into(">i", f.b, buf + 8, -8)
    yield "negative-size", f.b, None

    f = raw_file()
    f.put_dir()
    buf = [e for e in f.dir if e[0] == DATA_BUFFER][0][3]
    struct.pack_into(">i", f.b, buf + 8, 0x7ffffff0)
    yield "size-past-end", f.b, f"Failed to read tag data (pos = {buf} kind = 300 size = 2147483632)"


def transform_text_cases():
    refused = "Cannot read the coordinate transformation"
    rest = " 2 3 4\n5 6 7 8\n9 10 11 12\n0 0 0 1\n"
    yield "word-1000-characters", ("1." + "0" * 998 + rest).encode(), refused
    yield "quoted-word-1000-characters", ('"1.' + "0" * 998 + '"' + rest).encode(), refused
    yield "fifteen-numbers", b"1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0\n", refused
    yield "word-without-number", b"1 0 0 0\n0 one 0 0\n0 0 1 0\n0 0 0 1\n", refused
    yield "empty-quoted-word", b'1 0 0 0\n0 1 "" 0\n0 0 1 0\n0 0 0 1\n', refused
    yield "quote-to-the-end", b'1 0 0 0\n"0 1 0 0\n0 0 1 0\n0 0 0 1\n', refused


def raw_buffer_cases():
    two_buffers = ((2, 10), (2, 10))
    f = raw_file(two_buffers, trans=True, trans_size=100)
    trans = [e for e in f.dir if e[0] == TRANSFORM][0][3]
    yield "transform-100-bytes", f.b, \
        f"Tag of kind 222 at position {trans} is too short (100 bytes)"

    f = raw_file(two_buffers, trans=True)
    f.put_dir()
    # The directory promises 12 samples of the second buffer; the tag holds 10.
    second = [k for k, e in enumerate(f.dir) if e[0] == DATA_BUFFER][1]
    dir_pos = struct.unpack_from(">i", f.b, 36 + 16)[0]
    struct.pack_into(">i", f.b, dir_pos + 16 + 16 * second + 8, 48)
    yield "buffer-entry-claims-more", f.b, "Incorrect number of samples in buffer."

    f = raw_file(two_buffers, trans=True)
    second = [e for e in f.dir if e[0] == DATA_BUFFER][1][3]
    struct.pack_into(">i", f.b, second + 4, 5)  # doubles
    yield "buffer-of-doubles", f.b, "We are not prepared to handle raw data type: 5"


T_MATRIX_FLOAT, T_MATRIX_INT = 0x40000004, 0x40000003
T_MATRIX_DOUBLE_COMPLEX = 0x40000015
T_CCS_FLOAT = 0x40100004
PROJ_VECTORS = 3415  # a kind that holds matrices


def tags_file(tags, stored_dir=False):
    """A FIFF file of the tags, each (kind, type, data), and with stored_dir
    a directory at its end."""
    f = Fif()
    f.start()
    for kind, typ, data in tags:
        f.tag(kind, typ, data)
    f.end()
    if stored_dir:
        f.put_dir()
    return f


def matrix_file(*tags, stored_dir=False):
    """A FIFF file of matrix tags, each (type, data)."""
    return tags_file([(PROJ_VECTORS, typ, data) for typ, data in tags], stored_dir)


def matrix_bytes(*tags):
    return matrix_file(*tags).b


def words(*vs):
    return struct.pack(">%di" % len(vs), *vs)


def matrix_cases():
    get_float = "fiff_get_float_matrix"
    get_sparse = "fiff_get_float_sparse_matrix"
    float_size = "fiff_get_float_matrix: wrong data size!"
    sparse_size = "fiff_get_float_sparse_matrix: wrong data size!"

    # Dimensions whose products a 32- or 64-bit multiplication wraps onto the
    # tag's size, and negative ones whose products match it literally.
    yield "float-2p30-by-4-in-12-bytes", matrix_bytes((T_MATRIX_FLOAT, words(1 << 30, 4, 2))), \
        get_float, float_size
    yield "double-complex-2p30-by-2p30", matrix_bytes(
        (T_MATRIX_DOUBLE_COMPLEX, words(1 << 30, 1 << 30, 2))), \
        "fiff_get_double_complex_matrix", "fiff_get_double_complex_matrix: wrong data size!"
    yield "float3-2p64-bytes", matrix_bytes((T_MATRIX_FLOAT, words(1 << 30, 1 << 30, 16, 3))), \
        "fiff_get_float_matrix3", float_size
    yield "int-negative-dimensions", matrix_bytes((T_MATRIX_INT, words(0, 0, 0, -1, -3, 2))), \
        "fiff_get_int_matrix", "fiff_get_int_matrix: wrong data size!"
    yield "float-0-by-minus-1", matrix_bytes((T_MATRIX_FLOAT, words(0, -1, 2))), \
        get_float, float_size
    yield "float-rows-without-elements", matrix_bytes((T_MATRIX_FLOAT, words(0, 0x7fffffff, 2))), \
        get_float, float_size

    # nz, m, n, 2 that a 32-bit size formula wraps onto the tag's size.
    yield "sparse-nz-2p30-in-28-bytes", matrix_bytes(
        (T_CCS_FLOAT, words(0, 0, 0, 1 << 30, 1, 2, 2))), get_sparse, sparse_size
    yield "sparse-nz-2p31-1-in-20-bytes", matrix_bytes(
        (T_CCS_FLOAT, words(0, 0x7fffffff, 1, 2, 2))), get_sparse, sparse_size
    yield "sparse-nz-negative", matrix_bytes((T_CCS_FLOAT, words(0, 0, -1, 1, 3, 2))), \
        get_sparse, sparse_size
    yield "sparse-to-dense-reader", matrix_bytes((T_CCS_FLOAT, words(0, 0, 0, 1, 2, 1, 1, 2))), \
        get_float, "fiff_get_float_matrix: wrong data type!"
    yield "sparse-trailer-without-nz", matrix_bytes((T_CCS_FLOAT, words(3, 2, 2))), \
        "fiff_get_matrix_dims", "fiff_get_matrix_sparse_dims: too small matrix data!"
    yield "ten-dimensions", matrix_bytes((T_MATRIX_FLOAT, words(*([1] * 10), 10))), \
        "fiff_get_matrix_dims", "fiff_get_matrix_dims: unreasonable # of dimensions!"

    # A matrix tag of size 0 after a whole one: the record keeps the earlier
    # buffer, which must not be taken for this tag's data.
    yield "size-0-after-a-matrix", matrix_bytes(
        (T_MATRIX_FLOAT, struct.pack(">6f", *range(6)) + words(3, 2, 2)), (T_MATRIX_FLOAT, b"")), \
        get_float, "fiff_get_matrix_dims: too small matrix data!"

    # Directory entries read from the file.
    f = matrix_file((T_MATRIX_FLOAT, words(3, 2) + b"\x02\0\0\0"), stored_dir=True)
    yield "dims-count-in-the-wrong-byte-order", f.b, "fiff_get_matrix_dims_from_file", \
        "fiff_get_matrix_dims_from_file: unreasonable # of dimensions (0x2000000, swapped = 0x2)!"
    f = matrix_file((T_MATRIX_FLOAT, words(3, 0, 2)), stored_dir=True)
    entry = f.b.rfind(struct.pack(">ii", PROJ_VECTORS, T_MATRIX_FLOAT))
    # pos + 16 + size - 4 wraps to 10 in 32 bits, inside the file identifier.
    struct.pack_into(">ii", f.b, entry + 8, 0x7fffffff, 0x7fffffff)
    yield "dims-entry-past-2p31", f.b, "fiff_get_matrix_dims_from_file", \
        "fiff_get_matrix_dims_from_file: couldn't read matrix dimensions."


NAMED_MATRIX, ROW_NAMES, COL_NAMES, NROW, NCOL = 357, 3502, 3503, 3504, 3505
T_STRING = 10
T_RCS_FLOAT = 0x40200004


def named_file(*blocks, stored_dir=False):
    """A FIFF file of named-matrix blocks, each a list of tags (kind, type,
    data)."""
    start, end = (BLOCK_START, T_INT, words(NAMED_MATRIX)), (BLOCK_END, T_INT, words(NAMED_MATRIX))
    return tags_file([t for tags in blocks for t in [start, *tags, end]], stored_dir)


def named_bytes(*blocks):
    return named_file(*blocks).b


def dense(rows, cols):
    return (PROJ_VECTORS, T_MATRIX_FLOAT,
            struct.pack(">%df" % (rows * cols), *range(rows * cols)) + words(cols, rows, 2))


def sparse(coding, vals, inds, ptrs, m, n, nz=None):
    nz = len(vals) if nz is None else nz
    data = struct.pack(">%df" % len(vals), *vals) + words(*inds) + words(*ptrs)
    return (PROJ_VECTORS, coding, data + words(nz, m, n, 2))


def named_matrix_cases():
    get_dense = "qav_read_named_matrix"
    get_sparse = "qav_read_sparse_named_matrix"
    rows_conflict = "Number of rows in the FIFF_QAV_NROW tag and in the matrix data conflict."
    cols_conflict = "Number of columns in the FIFF_QAV_NCOL tag and in the matrix data conflict."
    corrupt_ptrs = "Corrupt sparse matrix: pointers do not run from 0 to %d"

    def count(kind, v):
        return (kind, T_INT, words(v))

    def text(kind, t, typ=T_STRING):
        return (kind, typ, t.encode())

    yield "nrow-3-for-4-rows", named_bytes([count(NROW, 3), dense(4, 2)]), get_dense, rows_conflict
    yield "ncol-5-for-2-columns", named_bytes([dense(4, 2), count(NCOL, 5)]), get_dense, \
        cols_conflict
    # A count tag too short to hold an integer conflicts with any count.
    yield "nrow-in-2-bytes", named_bytes([(NROW, T_INT, b"\0\4"), dense(4, 2)]), get_dense, \
        rows_conflict
    yield "ncol-empty", named_bytes([(NCOL, T_INT, b""), dense(4, 2)]), get_dense, cols_conflict
    yield "row-names-with-an-empty-name", named_bytes([text(ROW_NAMES, "A::C:D"), dense(4, 2)]), \
        get_dense, "Incorrect number of entries in the row name list"
    yield "one-column-name-for-2", named_bytes([dense(4, 2), text(COL_NAMES, "x")]), get_dense, \
        "Incorrect number of entries in the column name list"
    yield "row-names-as-integers", named_bytes([(ROW_NAMES, T_INT, words(4)), dense(4, 2)]), \
        get_dense, "The row name list is not a string (type 3)"
    yield "column-names-as-floats", named_bytes(
        [(COL_NAMES, T_FLOAT, struct.pack(">f", 1)),
         sparse(T_CCS_FLOAT, [1], [0], [0, 1], 1, 1)]), \
        get_sparse, "The column name list is not a string (type 4)"
    yield "three-dimensions", named_bytes(
        [(PROJ_VECTORS, T_MATRIX_FLOAT, struct.pack(">f", 1) + words(1, 1, 1, 3))]), get_dense, \
        "qav_read_named_matrix only works with two-dimensional matrices"
    yield "sparse-three-dimensions", named_bytes(
        [(PROJ_VECTORS, T_CCS_FLOAT, struct.pack(">f", 1) + words(0, 0, 1, 1, 1, 1, 1, 3))]), \
        get_sparse, "qav_read_named_matrix only works with two-dimensional matrices"

    # Sizes whose products a 32-bit multiplication wraps onto the tag's size.
    yield "dense-2p30-by-4-in-12-bytes", named_bytes(
        [(PROJ_VECTORS, T_MATRIX_FLOAT, words(1 << 30, 4, 2))]), get_dense, \
        "fiff_get_float_matrix: wrong data size!"
    yield "sparse-nz-2p29-in-1-by-1", named_bytes(
        [(PROJ_VECTORS, T_CCS_FLOAT, words(0, 0, 1 << 29, 1, 1, 2))]), get_sparse, \
        "fiff_get_float_sparse_matrix: wrong data size!"
    yield "dense-to-the-sparse-reader", named_bytes([dense(2, 2)]), get_sparse, \
        "fiff_get_float_ccs_matrix: wrong data type!"

    # Pointers and indices that would take the operations outside the block.
    yield "sparse-pointers-from-1", named_bytes(
        [sparse(T_RCS_FLOAT, [1, 2], [0, 1], [1, 1, 2], 2, 2)]), get_sparse, corrupt_ptrs % 2
    yield "sparse-pointers-falling", named_bytes(
        [sparse(T_RCS_FLOAT, [1, 2], [0, 1], [0, 2, 1, 2], 3, 2)]), get_sparse, corrupt_ptrs % 2
    yield "sparse-last-pointer-short-of-nz", named_bytes(
        [sparse(T_CCS_FLOAT, [1, 2], [0, 1], [0, 1, 1], 2, 2)]), get_sparse, corrupt_ptrs % 2
    yield "sparse-column-index-2-of-2", named_bytes(
        [sparse(T_RCS_FLOAT, [1, 2], [0, 2], [0, 1, 2], 2, 2)]), get_sparse, \
        "Corrupt sparse matrix: index 2 of element 1 is out of range"
    yield "sparse-row-index-negative", named_bytes(
        [sparse(T_CCS_FLOAT, [1, 2], [-1, 0], [0, 1, 2], 2, 2)]), get_sparse, \
        "Corrupt sparse matrix: index -1 of element 0 is out of range"

    # The first block that lists the kind ends the search, though its tag
    # cannot be read and a later block holds a good matrix.
    f = named_file([dense(1, 1)], [dense(2, 2)], stored_dir=True)
    first = [e for e in f.dir if e[0] == PROJ_VECTORS][0][3]
    struct.pack_into(">i", f.b, first + 8, 0x7ffffff0)
    yield "first-block-unreadable", f.b, get_dense, \
        f"Failed to read tag data (pos = {first} kind = {PROJ_VECTORS} size = 2147483632)"


def write_set(out, items, ext=".fif"):
    os.makedirs(out, exist_ok=True)
    for name, data, expected in items:
        with open(os.path.join(out, name + ext), "wb") as fh:
            fh.write(bytes(data))
        exp = os.path.join(out, name + ".expected")
        if expected is not None:
            with open(exp, "w") as fh:
                fh.write(expected + "\n")
        elif os.path.exists(exp):
            os.remove(exp)


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "crafted")
    write_set(os.path.join(top, "converter"), cases())
    write_set(os.path.join(top, "transform_text"), transform_text_cases(), ".txt")
    write_set(os.path.join(top, "raw_buffers"), raw_buffer_cases())
    write_set(os.path.join(top, "matrix"),
              ((c[0], c[1], c[2] + "\n" + c[3]) for c in matrix_cases()))
    write_set(os.path.join(top, "named_matrix"),
              ((c[0], c[1], c[2] + "\n" + c[3]) for c in named_matrix_cases()))


if __name__ == "__main__":
    main()
