#include "qav/qav_prints.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// A memory stream whose text is seen only once the stream is flushed: what
// a test reads before closing shows that the printer flushed.
class Captured {
 public:
  Captured() : out_(open_memstream(&buf_, &size_)) {}
  ~Captured() {
    std::fclose(out_);
    std::free(buf_);
  }
  FILE *out() const { return out_; }
  std::string flushed() const { return std::string(buf_ != nullptr ? buf_ : "", size_); }

 private:
  char *buf_ = nullptr;
  size_t size_ = 0;
  FILE *out_;
};

TEST(PrintVector, FormsAndFlush) {
  static const float f[] = {1.0f, 2.5f, 0.1f, 1e10f};
  static const double d[] = {0.1, 1e-20, -3.0};
  static const int i[] = {-1, 0, 2147483647};
  const struct {
    const char *name;
    void (*print)(FILE *);
    const char *expected;
  } cases[] = {
      {"label and two floats", [](FILE *o) { qav_print_vector(o, "x", f, 2); }, "x 1 2.5 \n"},
      {"null label, nothing", [](FILE *o) { qav_print_vector(o, nullptr, f, 0); }, "\n"},
      {"empty label gets its blank", [](FILE *o) { qav_print_vector(o, "", f, 1); }, " 1 \n"},
      {"floats widened", [](FILE *o) { qav_print_vector(o, nullptr, f + 2, 2); }, "0.1 1e+10 \n"},
      {"doubles", [](FILE *o) { qav_print_dvector(o, "d:", d, 3); }, "d: 0.1 1e-20 -3 \n"},
      {"ints", [](FILE *o) { qav_print_ivector(o, "i", i, 3); }, "i -1 0 2147483647 \n"},
      {"no int label", [](FILE *o) { qav_print_ivector(o, nullptr, i, 0); }, "\n"},
  };
  for (const auto &c : cases) {
    Captured cap;
    c.print(cap.out());
    EXPECT_EQ(cap.flushed(), c.expected) << c.name;
  }
}

std::string take(char *s) {
  std::string res = s != nullptr ? s : "<null>";
  std::free(s);
  return res;
}

// The first attempt has room for 29 characters; longer texts are formatted
// again, from the first argument on.
TEST(Sprintf, TextsOfAnyLength) {
  for (size_t n : {0, 29, 30, 100, 5000}) {
    const std::string text(n, 'a');
    EXPECT_EQ(take(qav_sprintf("%s", text.c_str())), text) << n;
    EXPECT_EQ(take(qav_sprintf("%d:%s:%.1f", -7, text.c_str(), 2.5)), "-7:" + text + ":2.5") << n;
  }
}

}  // namespace
