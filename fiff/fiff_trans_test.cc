#include "fiff/fiff_trans.h"

#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/handles.h"
#include "err/errors.h"

namespace {

using Trans = base::MallocPtr<fiffCoordTransRec>;

// Rotations by a quarter turn, about z and about x: they mix components and
// do not commute, and every product with them is exact.
float kRotZ[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
float kRotX[3][3] = {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}};

Trans make(int from, int to, float rot[3][3], float m0, float m1, float m2) {
  const float move[3] = {m0, m1, m2};
  return Trans(fiff_make_transform(from, to, rot, move));
}

bool same_bytes(const fiffCoordTransRec &a, const fiffCoordTransRec &b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

std::string stored() {
  const char *m = err_get_error();
  return m != nullptr ? m : "<none>";
}

TEST(MakeTransform, CompletesTheInverse) {
  float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Trans t = make(1, 4, identity, 1, 2, 3);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->from, 1);
  EXPECT_EQ(t->to, 4);
  const fiffCoordTransRec expected = {
      1, 4, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1, 2, 3}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {-1, -2, -3}};
  EXPECT_TRUE(same_bytes(*t, expected));

  // invrot is the transpose, invmove = -(invrot * move).
  Trans z = make(1, 4, kRotZ, 1, 2, 3);
  const fiffCoordTransRec expected_z = {
      1, 4, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {1, 2, 3}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
      {-2, 1, -3}};
  EXPECT_TRUE(same_bytes(*z, expected_z));
}

TEST(CoordTrans, InPlaceWithAndWithoutMove) {
  Trans t = make(1, 4, kRotZ, 1, 2, 3);
  const struct {
    void (*apply)(float *, fiffCoordTrans, int);
    float in[3];
    int do_move;
    float out[3];
  } cases[] = {
      {fiff_coord_trans, {1, 2, 3}, 1, {-1, 3, 6}},
      {fiff_coord_trans, {1, 2, 3}, 0, {-2, 1, 3}},
      {fiff_coord_trans_inv, {-1, 3, 6}, 1, {1, 2, 3}},
      {fiff_coord_trans_inv, {-2, 1, 3}, 0, {1, 2, 3}},
  };
  for (const auto &c : cases) {
    float r[3] = {c.in[0], c.in[1], c.in[2]};
    c.apply(r, t.get(), c.do_move);
    for (int k = 0; k < 3; k++) EXPECT_EQ(r[k], c.out[k]) << k << " do_move " << c.do_move;
  }
  // There and back again with a rotation that is not a quarter turn.
  const float a = std::cos(0.3f), b = std::sin(0.3f);
  float rot[3][3] = {{a, -b, 0}, {b, a, 0}, {0, 0, 1}};
  Trans u = make(1, 4, rot, 0.01f, -0.02f, 0.03f);
  float r[3] = {0.1f, 0.2f, -0.05f};
  fiff_coord_trans(r, u.get(), 1);
  fiff_coord_trans_inv(r, u.get(), 1);
  EXPECT_NEAR(r[0], 0.1f, 1e-7);
  EXPECT_NEAR(r[1], 0.2f, 1e-7);
  EXPECT_NEAR(r[2], -0.05f, 1e-7);
}

TEST(MakeTransformCard, AxesAreTheColumnsOfRot) {
  const struct {
    const char *name;
    float rL[3], rN[3], rR[3];
    float rot[3][3];
    float move[3];
  } cases[] = {
      {"symmetric about the origin",
       {-1, 0, 0}, {0, 1, 0}, {1, 0, 0},
       {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}},
      {"origin at the foot of the perpendicular",
       {0, 0, 0}, {1, 1, 0}, {2, 0, 0},
       {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1, 0, 0}},
      // ex = (0, 0, 1), ey = (0, 1, 0), ez = (-1, 0, 0), standing as columns.
      {"axes along other directions",
       {1, 2, 2}, {1, 4, 3}, {1, 2, 4},
       {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}, {1, 2, 3}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Trans t(fiff_make_transform_card(4, 5, c.rL, c.rN, c.rR));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->from, 4);
    EXPECT_EQ(t->to, 5);
    for (int j = 0; j < 3; j++) {
      for (int k = 0; k < 3; k++) {
        EXPECT_EQ(t->rot[j][k], c.rot[j][k]) << j << k;
        EXPECT_EQ(t->invrot[j][k], c.rot[k][j]) << j << k;
      }
      EXPECT_EQ(t->move[j], c.move[j]) << j;
    }
    // Coordinates along the axes about r0 map back to the nasion point's.
    float n[3] = {0, 0, 0};
    for (int k = 0; k < 3; k++) n[1] += (c.rN[k] - c.move[k]) * t->rot[k][1];
    fiff_coord_trans(n, t.get(), 1);
    for (int k = 0; k < 3; k++) EXPECT_EQ(n[k], c.rN[k]) << k;
  }
}

TEST(InvertAndDup, OnlyCopy) {
  const float a = std::cos(0.7f), b = std::sin(0.7f);
  float rot[3][3] = {{a, 0, b}, {0, 1, 0}, {-b, 0, a}};
  Trans t = make(1, 4, rot, 0.123f, -4.56f, 7.89e-3f);
  Trans inv(fiff_invert_transform(t.get()));
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->from, 4);
  EXPECT_EQ(inv->to, 1);
  EXPECT_EQ(std::memcmp(inv->rot, t->invrot, sizeof(t->rot)), 0);
  EXPECT_EQ(std::memcmp(inv->move, t->invmove, sizeof(t->move)), 0);
  EXPECT_EQ(std::memcmp(inv->invrot, t->rot, sizeof(t->rot)), 0);
  EXPECT_EQ(std::memcmp(inv->invmove, t->move, sizeof(t->move)), 0);
  Trans back(fiff_invert_transform(inv.get()));
  EXPECT_TRUE(same_bytes(*back, *t));

  // A record whose pairs do not belong together is copied as it is.
  fiffCoordTransRec odd = *t;
  odd.invmove[1] = 99.0f;
  Trans dup(fiff_dup_transform(&odd));
  ASSERT_TRUE(dup);
  EXPECT_NE(dup.get(), &odd);
  EXPECT_TRUE(same_bytes(*dup, odd));
}

// t1 goes from 5 to 4 and t2 from 1 to 5, each given as it is or inverted,
// in either order: every one of the eight arrangements gives the same
// record from 1 to 4, first t2 and then t1.
TEST(CombineTransforms, EveryArrangement) {
  Trans t1 = make(5, 4, kRotZ, 1, 2, 3);
  Trans t2 = make(1, 5, kRotX, 10, 20, 30);
  Trans i1(fiff_invert_transform(t1.get()));
  Trans i2(fiff_invert_transform(t2.get()));
  // rot = RotZ * RotX, move = RotZ * (10, 20, 30) + (1, 2, 3).
  float rot[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  Trans expected = make(1, 4, rot, -19, 12, 33);
  const fiffCoordTransRec before1 = *t1, before2 = *t2;
  for (fiffCoordTrans a : {t1.get(), i1.get()}) {
    for (fiffCoordTrans b : {t2.get(), i2.get()}) {
      for (bool swapped : {false, true}) {
        Trans c(swapped ? fiff_combine_transforms(1, 4, b, a) : fiff_combine_transforms(1, 4, a, b));
        ASSERT_TRUE(c) << stored();
        EXPECT_TRUE(same_bytes(*c, *expected))
            << "t1 from " << a->from << ", t2 from " << b->from << (swapped ? ", swapped" : "");
      }
    }
  }
  EXPECT_TRUE(same_bytes(*t1, before1));
  EXPECT_TRUE(same_bytes(*t2, before2));

  // The way back: both inverted.
  Trans back(fiff_combine_transforms(4, 1, t2.get(), t1.get()));
  ASSERT_TRUE(back);
  Trans expected_back(fiff_invert_transform(expected.get()));
  EXPECT_EQ(back->from, 4);
  EXPECT_EQ(back->to, 1);
  EXPECT_EQ(std::memcmp(back->rot, expected_back->rot, sizeof(back->rot)), 0);
}

// With two records from 4 to 4 every case holds in both orders: the first
// case of the first order wins, t1 copied after t2 copied.
TEST(CombineTransforms, FirstCaseOfTheFirstOrderWins) {
  Trans t1 = make(4, 4, kRotZ, 1, 0, 0);
  Trans t2 = make(4, 4, kRotX, 0, 1, 0);
  Trans c(fiff_combine_transforms(4, 4, t1.get(), t2.get()));
  ASSERT_TRUE(c);
  float rot[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};  // RotZ * RotX
  Trans expected = make(4, 4, rot, 0, 0, 0);            // RotZ * (0, 1, 0) + (1, 0, 0)
  EXPECT_TRUE(same_bytes(*c, *expected));
}

TEST(CombineTransforms, ThreeWaysToFail) {
  const struct {
    const char *name;
    int from1, to1, from2, to2;
  } cases[] = {
      {"frames 1 and 4 on neither record", 2, 3, 6, 7},
      {"found in the given order, not meeting", 6, 4, 1, 5},
      {"found in the swapped order, not meeting", 1, 5, 6, 4},
  };
  for (const auto &c : cases) {
    Trans t1 = make(c.from1, c.to1, kRotZ, 1, 2, 3);
    Trans t2 = make(c.from2, c.to2, kRotX, 4, 5, 6);
    const fiffCoordTransRec before1 = *t1, before2 = *t2;
    err_clear_error();
    EXPECT_EQ(fiff_combine_transforms(1, 4, t1.get(), t2.get()), nullptr) << c.name;
    EXPECT_EQ(stored(), "Cannot combine coordinate transforms") << c.name;
    EXPECT_TRUE(same_bytes(*t1, before1));
    EXPECT_TRUE(same_bytes(*t2, before2));
  }
}

}  // namespace
