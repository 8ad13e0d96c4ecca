/*
 * Rigid coordinate transformations between the frames of a measurement:
 * making, applying, inverting, copying and chaining them. A record maps a
 * point r of frame from to rot * r + move in frame to, and carries the
 * inverse pair too (invrot, invmove), so that callers map either way without
 * inverting anything. A record built from a rotation gets invrot = the
 * transpose of rot and invmove = -(invrot * move); the rotation is taken to
 * be orthonormal and never checked. All arithmetic is single precision.
 *
 * Every record returned is new, one malloc'ed block without inner pointers,
 * owned by the caller and released with free; null only when memory runs
 * out (with a message), for a null argument to the copy and the inverse,
 * and from fiff_combine_transforms as it says. Argument records are never
 * changed. Pure functions: any calls may run at once.
 */
#ifndef FIFF_TRANS_H
#define FIFF_TRANS_H

#include "fiff_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* from, to, copies of rot and move, and the inverse pair completed. */
fiffCoordTrans fiff_make_transform(int from, int to, float rot[3][3], const float move[3]);

/* From three points of frame F (left, nasion, right): the origin r0 is the
 * foot of the perpendicular from rN on the line rL-rR and becomes move; ex
 * points from rL to rR, ey from r0 to rN, ez = ex x ey, and they are the
 * columns of rot. The points are not checked: coincident or collinear ones
 * give non-finite entries. */
fiffCoordTrans fiff_make_transform_card(int from, int to, const float *rL, const float *rN,
                                        const float *rR);

/* The other way round: from and to, and the two pairs, swapped; null for
 * null. */
fiffCoordTrans fiff_invert_transform(fiffCoordTrans t);

/* An exact copy; null for null. */
fiffCoordTrans fiff_dup_transform(fiffCoordTrans t);

/* from to to through t1 and t2, each used as it is or inverted: one must
 * touch to, the other from, and the two must meet in between. Null with
 * "Cannot combine coordinate transforms" otherwise. */
fiffCoordTrans fiff_combine_transforms(int from, int to, fiffCoordTrans t1, fiffCoordTrans t2);

/* r replaced by its forward (inverse) mapping; with do_move 0 only the
 * rotation is applied. r is read whole before it is written. */
void fiff_coord_trans(float r[3], fiffCoordTrans t, int do_move);
void fiff_coord_trans_inv(float r[3], fiffCoordTrans t, int do_move);

#ifdef __cplusplus
}
#endif
#endif
