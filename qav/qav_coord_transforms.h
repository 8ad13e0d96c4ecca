/*
 * Coordinate frames and the transformations between them, for the
 * measurement-data library: printable frame names, printing a
 * transformation, the transform text file, transformations made from the
 * identity or a quaternion, and finding one among the FIFF_TRANSFORM tags
 * of a FIFF file or of one of its blocks.
 *
 * The transform text file holds 16 numbers, separated by white space, in
 * the rows of the 4 x 4 matrix form: three rows of rotation and translation,
 * the translation in millimetres, then the last row, which is read and
 * checked but not used. '#' where a word would begin starts a comment that
 * runs to the end of its line; a word in double quotes may hold blanks.
 * The file names no frames: the reader is told which it connects. Its
 * numbers are written and read in the C locale's form (a point before the
 * decimals), whatever locale the calling program set; the printers use the
 * same form.
 *
 * Every record returned is new and owned by the caller, who releases it
 * with free; frame names are constant and never released. Failures return
 * null (or -1) with a message in the error store. The printers print
 * nothing for a null transformation or stream.
 *
 * Threads: no state is kept; any may be called from several threads at
 * once, on different files (an open file by one thread at a time).
 */
#ifndef QAV_COORD_TRANSFORMS_H
#define QAV_COORD_TRANSFORMS_H

#include <stdio.h>

#include "fiff/fiff_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The name of a frame code; "unknown" for a code that is not listed. */
const char *qav_coord_frame_name(int frame);

/* The forward mapping, in millimetres, after the label (which gets no
 * newline) or, when it is null or empty, "Coordinate transformation: ". */
void qav_print_coord_transform_label(FILE *log, const char *label, fiffCoordTrans t);
void qav_print_coord_transform(FILE *log, fiffCoordTrans t);
/* The same, then the inverse mapping from the stored inverse pair. */
void qav_print_coord_transform_label_both(FILE *log, const char *label, fiffCoordTrans t);
void qav_print_coord_transform_both(FILE *log, fiffCoordTrans t);

/* The transformation of a transform text file, from frame from to frame
 * to. Null with "Cannot read the coordinate transformation" when the file
 * ends before 16 numbers, a word holds no number, or a word is longer than
 * 999 characters; with the system's reason when it cannot be opened. */
fiffCoordTrans qav_read_transform_ascii(const char *name, int from, int to);
/* qav_read_transform_ascii from head to MRI. */
fiffCoordTrans qav_read_GDhead2mri_transform(const char *name);
/* Writes t as a transform text file, one row a line. 0, or -1 with the
 * system's reason when the file cannot be made or written in full. */
int qav_write_transform_ascii(const char *name, fiffCoordTrans t);

/* The identity rotation with no translation. */
fiffCoordTrans qav_identity_transform(int from, int to);
/* The rotation of the quaternion q (scalar part first; not normalised) and
 * the translation move (three values, taken as they are). */
fiffCoordTrans qav_quaternion_to_trans(int from, int to, const float *q, const float *move);

/* The first FIFF_TRANSFORM tag in the block's own entries that goes from
 * from to to (as stored), or else the other way (inverted). Null with "No
 * suitable coordinate transformation found", or with the tag reader's
 * message when a tag cannot be read or is too short. */
fiffCoordTrans qav_read_transform_from_node(fiffFile in, fiffDirNode node, int from, int to);
/* The same among all tags of the file name; the message when none fits is
 * "No suitable coordinate transformation found in %s." with the name. */
fiffCoordTrans qav_read_transform(const char *name, int from, int to);
/* qav_read_transform from MRI to head, and from the device to head. */
fiffCoordTrans qav_read_mri_transform(const char *name);
fiffCoordTrans qav_read_meas_transform(const char *name);

#ifdef __cplusplus
}
#endif
#endif
