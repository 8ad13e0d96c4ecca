"""Prints every variable of a MAT file as scipy.io.loadmat reads it, one line
per array: path, class, rows, columns, then the values column by column
(characters as UTF-16 code units). Structure fields keep their file order."""
import sys

import scipy.io

FORMATS = {
    "int16": ("int16", "%d"),
    "int32": ("int32", "%d"),
    "float32": ("single", "%.9g"),
    "float64": ("double", "%.17g"),
}


def dump(path, a):
    rows, cols = a.shape
    if a.dtype.names:
        print("%s struct %d %d: %s" % (path, rows, cols, " ".join(a.dtype.names)))
        for field in a.dtype.names:
            dump(path + "." + field, a[0, 0][field])
        return
    values = a.flatten(order="F")
    if a.dtype.kind == "U":
        cls, fmt, values = "char", "%d", [ord(c) for c in values]
    else:
        cls, fmt = FORMATS[str(a.dtype)]
        values = values.tolist()
    print("%s %s %d %d:%s" % (path, cls, rows, cols, "".join(" " + fmt % v for v in values)))


# MATLAB keeps text as UTF-16 code units; scipy's default codec would take
# each unit for a byte.
contents = scipy.io.loadmat(sys.argv[1], uint16_codec="utf-16-le", chars_as_strings=False)
for name, value in contents.items():
    if not name.startswith("__"):
        dump(name, value)
