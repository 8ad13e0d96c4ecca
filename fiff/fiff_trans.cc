/*
 * Builds rigid transforms from a rotation or from three points, and inverts, copies, chains and
 * applies them. The makers and the combiner fill in the forward pair and then call
 * complete_inverse, which derives the inverse pair from it. Inversion only swaps the two pairs, so
 * one apply serves both directions. Chaining orients both records on the stack and allocates only
 * once their frames are known to meet, so a mismatch leaves nothing to free.
 */
#include "fiff/fiff_trans.h"

#include <cmath>
#include <cstdlib>

#include "err/errors.h"

namespace {

const char *const kCannotCombine = "Cannot combine coordinate transforms";

// The memory is uninitialised, so a caller must set every field before handing the record out.
fiffCoordTrans new_record() {
  auto *t = static_cast<fiffCoordTrans>(std::malloc(sizeof(fiffCoordTransRec)));
  if (t == nullptr) err_set_error("fiff_trans: memory allocation failed.");
  return t;
}

fiffCoordTrans copy_of(const fiffCoordTransRec &src) {
  fiffCoordTrans t = new_record();
  if (t != nullptr) *t = src;
  return t;
}

// invrot = transpose of rot, invmove = -(invrot * move), once rot and move
// are set.
void complete_inverse(fiffCoordTransRec *t) {
  for (int j = 0; j < 3; j++)
    for (int k = 0; k < 3; k++) t->invrot[j][k] = t->rot[k][j];
  // Needs the finished invrot. For a quarter turn about z with move (1, 2, 3), invrot * move is
  // (2, -1, 3), so invmove is (-2, 1, -3).
  for (int j = 0; j < 3; j++) {
    float s = 0.0f;
    for (int k = 0; k < 3; k++) s = s + t->move[k] * t->invrot[j][k];
    t->invmove[j] = -s;
  }
}

// Copies values without computing any, so inverting twice gives back the same numbers without
// rounding.
fiffCoordTransRec inverse_of(const fiffCoordTransRec &t) {
  fiffCoordTransRec r;
  r.from = t.to;
  r.to = t.from;
  for (int j = 0; j < 3; j++) {
    for (int k = 0; k < 3; k++) {
      r.rot[j][k] = t.invrot[j][k];
      r.invrot[j][k] = t.rot[j][k];
    }
    r.move[j] = t.invmove[j];
    r.invmove[j] = t.move[j];
  }
  return r;
}

void apply(float r[3], const float rot[3][3], const float move[3], int do_move) {
  // Each row needs all of the old r, so results wait here; writing r[0] at once would spoil the
  // next two rows.
  float res[3];
  for (int j = 0; j < 3; j++) {
    float s = do_move ? move[j] : 0.0f;
    for (int k = 0; k < 3; k++) s = s + rot[j][k] * r[k];
    res[j] = s;
  }
  for (int j = 0; j < 3; j++) r[j] = res[j];
}

float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Finds the arrangement of first and second that goes from `from` to `to`:
// A touches to, B touches from, each copied or inverted. False when none of
// the four holds.
bool arrange(int from, int to, const fiffCoordTransRec &first, const fiffCoordTransRec &second,
             fiffCoordTransRec *a, fiffCoordTransRec *b) {
  // The first case that holds wins, so copies are preferred to inverses. With from 1 and to 4,
  // records 4 to 5 and 1 to 5 reach the second case: the first is inverted to 5 to 4, the second
  // kept.
  if (first.to == to && second.from == from) {
    *a = first;
    *b = second;
  } else if (first.from == to && second.from == from) {
    *a = inverse_of(first);
    *b = second;
  } else if (first.to == to && second.to == from) {
    *a = first;
    *b = inverse_of(second);
  } else if (first.from == to && second.to == from) {
    *a = inverse_of(first);
    *b = inverse_of(second);
  } else {
    return false;
  }
  return true;
}

}  // namespace

fiffCoordTrans fiff_make_transform(int from, int to, float rot[3][3], const float move[3]) {
  fiffCoordTrans t = new_record();
  if (t == nullptr) return nullptr;
  t->from = from;
  t->to = to;
  for (int j = 0; j < 3; j++) {
    for (int k = 0; k < 3; k++) t->rot[j][k] = rot[j][k];
    t->move[j] = move[j];
  }
  complete_inverse(t);
  return t;
}

fiffCoordTrans fiff_make_transform_card(int from, int to, const float *rL, const float *rN,
                                        const float *rR) {
  float diff1[3], diff2[3];
  for (int k = 0; k < 3; k++) {
    diff1[k] = rN[k] - rL[k];
    diff2[k] = rR[k] - rL[k];
  }
  // Position of the foot along the line, 0 at rL and 1 at rR. For rL (0, 0, 0), rN (1, 1, 0) and
  // rR (2, 0, 0) it is 2 / 4 = 0.5, so r0 is (1, 0, 0).
  const float alpha = dot(diff1, diff2) / dot(diff2, diff2);
  const float alpha1 = 1.0f - alpha;
  float r0[3], ex[3], ey[3], ez[3];
  for (int k = 0; k < 3; k++) r0[k] = alpha1 * rL[k] + alpha * rR[k];
  const float len2 = std::sqrt(dot(diff2, diff2));
  for (int k = 0; k < 3; k++) ex[k] = diff2[k] / len2;
  for (int k = 0; k < 3; k++) ey[k] = rN[k] - r0[k];
  const float leny = std::sqrt(dot(ey, ey));
  for (int k = 0; k < 3; k++) ey[k] = ey[k] / leny;
  // ex and ey are perpendicular unit vectors, so their cross product needs no scaling.
  ez[0] = ex[1] * ey[2] - ey[1] * ex[2];
  ez[1] = ex[2] * ey[0] - ex[0] * ey[2];
  ez[2] = ex[0] * ey[1] - ey[0] * ex[1];

  fiffCoordTrans t = new_record();
  if (t == nullptr) return nullptr;
  t->from = from;
  t->to = to;
  for (int k = 0; k < 3; k++) {
    t->rot[k][0] = ex[k];
    t->rot[k][1] = ey[k];
    t->rot[k][2] = ez[k];
    t->move[k] = r0[k];
  }
  complete_inverse(t);
  return t;
}

fiffCoordTrans fiff_invert_transform(fiffCoordTrans t) {
  return t != nullptr ? copy_of(inverse_of(*t)) : nullptr;
}

fiffCoordTrans fiff_dup_transform(fiffCoordTrans t) { return t != nullptr ? copy_of(*t) : nullptr; }

fiffCoordTrans fiff_combine_transforms(int from, int to, fiffCoordTrans t1, fiffCoordTrans t2) {
  fiffCoordTransRec a, b;
  // Both records are dereferenced here, so neither may be null. The swapped order is tried only
  // when no case fits the given one.
  if (!arrange(from, to, *t1, *t2, &a, &b) && !arrange(from, to, *t2, *t1, &a, &b)) {
    err_set_error(kCannotCombine);
    return nullptr;
  }
  // The intermediate frames must meet; the other order is not tried again.
  if (a.from != b.to) {
    err_set_error(kCannotCombine);
    return nullptr;
  }
  fiffCoordTrans t = new_record();
  if (t == nullptr) return nullptr;
  t->from = b.from;
  t->to = a.to;
  // First B, then A: rot = A.rot * B.rot, move = A.rot * B.move + A.move.
  for (int i = 0; i < 3; i++) {
    // With a.rot a quarter turn about z, a.move (1, 2, 3) and b.move (10, 20, 30), the sums give
    // (-19, 12, 33).
    float m = a.move[i];
    for (int j = 0; j < 3; j++) m = m + b.move[j] * a.rot[i][j];
    t->move[i] = m;
    for (int j = 0; j < 3; j++) {
      float s = 0.0f;
      for (int k = 0; k < 3; k++) s = s + b.rot[k][j] * a.rot[i][k];
      t->rot[i][j] = s;
    }
  }
  // Must come last, as it reads the finished rot and move.
  complete_inverse(t);
  return t;
}

void fiff_coord_trans(float r[3], fiffCoordTrans t, int do_move) {
  apply(r, t->rot, t->move, do_move);
}

void fiff_coord_trans_inv(float r[3], fiffCoordTrans t, int do_move) {
  apply(r, t->invrot, t->invmove, do_move);
}
