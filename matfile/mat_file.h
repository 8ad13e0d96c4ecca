/*
 * Writing MATLAB Level 5 MAT files (version 0x0100, little-endian),
 * readable by MATLAB, GNU Octave, scipy.io.loadmat and matio: uncompressed
 * (what MATLAB calls version 6), or with every variable compressed (version
 * 7): a miCOMPRESSED element holding a zlib stream that inflates to exactly
 * the element version 6 would write. The stream is compressed by several
 * threads at once, as many as the cores (QAV_THREADS in the environment
 * overrides that), at most 4. And MAT files of version 7.3 (HDF5 files,
 * without a size limit per variable, the data of a streamed variable
 * compressed chunk by chunk), readable by MATLAB, h5py, matio and GNU Octave.
 *
 * Arrays are real and two-dimensional; supported classes are structures (1 x 1
 * in practice), double, single, int16 and int32 numeric arrays and character
 * matrices. Element storage is column by column: element (i, j) of an m-row
 * array sits at index j * m + i. A structure owns the arrays set into its
 * fields. Sizes are computed in 64-bit arithmetic before any byte of a
 * variable is written; in a Level 5 file a variable whose content exceeds
 * MAT_MAX_VARIABLE_BYTES is refused.
 */
#ifndef MATFILE_MAT_FILE_H
#define MATFILE_MAT_FILE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef size_t mwSize;
typedef size_t mwIndex;

typedef enum {
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS = 1,
  mxSTRUCT_CLASS = 2,
  mxCHAR_CLASS = 4,
  mxDOUBLE_CLASS = 6,
  mxSINGLE_CLASS = 7,
  mxINT8_CLASS = 8,
  mxUINT8_CLASS = 9,
  mxINT16_CLASS = 10,
  mxUINT16_CLASS = 11,
  mxINT32_CLASS = 12,
  mxUINT32_CLASS = 13
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

typedef struct mxArray_tag mxArray;
typedef struct MATFile_tag MATFile;

/* Largest content of one variable, in bytes (the 32-bit count of its tag as
 * MATLAB and Octave read it). */
#define MAT_MAX_VARIABLE_BYTES 2147483647ULL

/* ---- Arrays ------------------------------------------------------------- */

/* A real numeric array (ndim 2) of the class, every element zero; null when
 * it cannot be made (unsupported class, complex, too large). */
mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid,
                              mxComplexity flag);
/* A real numeric array whose elements are left for the caller to fill; every
 * element must be written before the array is stored. */
mxArray *mxCreateUninitNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid,
                                    mxComplexity flag);
/* A real m x n double matrix of zeros. */
mxArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag);
/* A character matrix of m rows, padded with blanks to the longest string.
 * Text is decoded as UTF-8 where its bytes are valid UTF-8, byte by byte
 * (Latin-1) otherwise, and kept as UTF-16 code units. */
mxArray *mxCreateCharMatrixFromStrings(mwSize m, const char **str);
/* A structure with nfields fields of the given names, in order, each value
 * empty until set. */
mxArray *mxCreateStructArray(mwSize ndim, const mwSize *dims, int nfields,
                             const char **fieldnames);
/* Sets field fieldnum of element index; the structure takes over value and
 * destroys what the field held before. */
void mxSetFieldByNumber(mxArray *pm, mwIndex index, int fieldnum, mxArray *value);
/* Element storage (null for an array without elements). */
void *mxGetData(const mxArray *pm);
double *mxGetPr(const mxArray *pm);
/* Releases the array and, for a structure, its field values. Null is allowed. */
void mxDestroyArray(mxArray *pm);

/* ---- Files -------------------------------------------------------------- */

/* Opens name for writing; null on failure (errno tells why). Modes: "w" a
 * version 6 file; "wz" a version 7 file (every variable compressed); "w7.3"
 * a version 7.3 file whose streamed data are compressed; "w7.3n" the same
 * uncompressed. A version 7.3 file is always written through a named hidden
 * file beside name (the HDF5 library opens files by name) and refuses a path
 * that leads to a device or a pipe (ESPIPE). */
MATFile *matOpen(const char *name, const char *mode);
/* Writes the array as a variable named name. 0, or nonzero on failure (a
 * name that is not a valid variable name, a size over the limit, a write
 * error). A failed write leaves no partial variable behind in the file. */
int matPutVariable(MATFile *mfp, const char *name, const mxArray *pm);
/* Completes and closes the file. 0, or nonzero when anything written since
 * matOpen failed to reach the file. */
int matClose(MATFile *mfp);
/* Closes the file and removes it: for a run that failed. */
void matDiscard(MATFile *mfp);
/* 1 when the file reaches its path only when matClose succeeds (it is
 * written through a temporary file beside it), 0 when the path itself is
 * written (a device or a pipe). */
int matIsReplacedWhole(const MATFile *mfp);
/* The system's error number (errno) of the first write to the file that
 * failed: a full disk, the file size limit, an I/O error, a pipe without a
 * reader. 0 while no write has failed; a refused variable or call is no
 * failed write. */
int matWriteError(const MATFile *mfp);

/* ---- A variable written in pieces ---------------------------------------
 * A 1 x 1 structure variable with one field holding a real m x n numeric
 * array whose elements are handed over in order, column by column, so that
 * they never need to be in memory at once. The file gets the same bytes as
 * from matPutVariable of that structure. Between matBeginStructVariable and
 * matEndVariable no other variable can be stored; a variable left incomplete
 * makes matClose fail. In a version 7 file the variable needs a file that
 * can go back to fill in the compressed element's byte count: on a device or
 * pipe (matIsReplacedWhole 0) matBeginStructVariable refuses it (ESPIPE). */

/* The columns of the next streamed variable come in runs of this many (the
 * samples of one data buffer): in a version 7.3 file each compressed chunk
 * holds whole runs. 0 or 1: no runs. Without effect on a Level 5 file. */
void matSetColumnRun(MATFile *mfp, mwSize columns);
/* Writes the variable up to its elements. 0, or nonzero as matPutVariable
 * (a version 7.3 file has no size limit). */
int matBeginStructVariable(MATFile *mfp, const char *varname, const char *fieldname, mwSize m,
                           mwSize n, mxClassID classid);
/* Appends nbytes bytes of elements. 0, or nonzero when the write fails or
 * the bytes go past the array's end (the file then fails). */
int matWriteVariableData(MATFile *mfp, const void *data, size_t nbytes);
/* Completes the variable and passes it to the system. 0, or nonzero when
 * bytes are missing or any write of the file has failed. */
int matEndVariable(MATFile *mfp);

/* Bytes that a 1 x 1 structure variable named varname, holding one field
 * fieldname with a real m x n numeric array of the class, needs as content of
 * its top-level tag (the figure compared with MAT_MAX_VARIABLE_BYTES).
 * Computed without wrapping; UINT64_MAX when it cannot be represented. */
uint64_t matStructVariableBytes(const char *varname, const char *fieldname, mwSize m,
                                mwSize n, mxClassID classid);

#ifdef __cplusplus
}
#endif
#endif
