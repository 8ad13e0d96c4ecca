#include "qav/qav_allocs.h"

#include <climits>
#include <cstddef>
#include <functional>
#include <string>

#include <gtest/gtest.h>

// A request that cannot be met must reach our own messages; the address
// checker would otherwise stop the process itself on a huge request (it
// still warns first, so the messages are matched at the end of the output).
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

template <typename T>
struct Kind {
  const char *name;
  T **(*make)(int, int);
  void (*release)(T **);
  int values_per_element;
};

// Rows of a 2 x 3 matrix lie 3 (complex: 6) values apart in one block
// that starts at the first row pointer, and element (1, 0) is the value
// right after the first row.
template <typename T>
void check_layout(const Kind<T> &k) {
  SCOPED_TRACE(k.name);
  T **m = k.make(2, 3);
  ASSERT_NE(m, nullptr);
  const ptrdiff_t stride = 3 * k.values_per_element;
  EXPECT_EQ(m[1] - m[0], stride);
  T *block = m[0];
  for (ptrdiff_t v = 0; v < 2 * stride; v++) block[v] = T(0);
  m[1][0] = T(7);
  for (ptrdiff_t v = 0; v < 2 * stride; v++) EXPECT_EQ(block[v], v == stride ? T(7) : T(0)) << v;
  k.release(m);
}

TEST(RowTables, EveryElementTypeIsOneBlockOfRows) {
  for (const auto &k : {Kind<float>{"qav_cmatrix", qav_cmatrix, qav_free_cmatrix, 1},
                        Kind<float>{"meg_cmatrix", meg_cmatrix, meg_free_cmatrix, 1},
                        Kind<float>{"qav_complex_cmatrix", qav_complex_cmatrix, qav_free_cmatrix, 2}})
    check_layout(k);
  for (const auto &k : {Kind<double>{"qav_dmatrix", qav_dmatrix, qav_free_dcmatrix, 1},
                        Kind<double>{"meg_dmatrix", meg_dmatrix, meg_free_dcmatrix, 1},
                        Kind<double>{"qav_complex_dmatrix", qav_complex_dmatrix, qav_free_dcmatrix, 2}})
    check_layout(k);
  for (const auto &k : {Kind<int>{"qav_imatrix", qav_imatrix, qav_free_icmatrix, 1},
                        Kind<int>{"meg_imatrix", meg_imatrix, meg_free_icmatrix, 1}})
    check_layout(k);
}

TEST(RowTables, NullIsIgnoredByEveryRelease) {
  qav_free_cmatrix(nullptr);
  qav_free_dcmatrix(nullptr);
  qav_free_icmatrix(nullptr);
  meg_free_cmatrix(nullptr);
  meg_free_dcmatrix(nullptr);
  meg_free_icmatrix(nullptr);
}

// Empty shapes are made and released whole: the sanitizer build reports a
// block left behind or a read past the pointer array.
TEST(RowTables, EmptyShapesAreMadeAndReleased) {
  const struct {
    int nr, nc;
  } shapes[] = {{0, 0}, {0, 4}, {3, 0}};
  for (const auto &s : shapes) {
    SCOPED_TRACE(testing::Message() << s.nr << " x " << s.nc);
    float **f = qav_cmatrix(s.nr, s.nc);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f[0], nullptr);
    for (int i = 1; i < s.nr; i++) EXPECT_EQ(f[i], f[0]);
    qav_free_cmatrix(f);
    qav_free_dcmatrix(qav_complex_dmatrix(s.nr, s.nc));
    meg_free_icmatrix(meg_imatrix(s.nr, s.nc));
  }
}

TEST(RowTablesDeathTest, ImpossibleRequestsEndTheProcess) {
  const struct {
    int nr, nc;
    std::function<void()> make;
  } cases[] = {
      // 65536 x 2147418113 floats wrap to 65536 values in 32-bit arithmetic.
      {65536, 2147418113, [] { qav_cmatrix(65536, 2147418113); }},
      // More bytes than 64 bits can count.
      {INT_MAX, INT_MAX, [] { qav_complex_dmatrix(INT_MAX, INT_MAX); }},
      {-1, 3, [] { meg_imatrix(-1, 3); }},
      {2, -3, [] { qav_dmatrix(2, -3); }},
  };
  for (const auto &c : cases) {
    const std::string expected = "Failed to allocate memory for a " + std::to_string(c.nr) +
                                 " x " + std::to_string(c.nc) +
                                 " matrix\nCannot continue. Sorry.\n$";
    EXPECT_EXIT(c.make(), testing::ExitedWithCode(1), expected);
  }
}

}  // namespace
