/*
 * Drives the error store through its C interface and looks at the returned pointer, its text or
 * what reaches standard error. The tests run on one store and do not clear it first, so each
 * records a message of its own before it checks.
 */
#include "err/errors.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string stored() {
  const char *m = err_get_error();
  return m ? m : "<none>";
}

TEST(ErrorStore, NullOrEmptyTextLeavesNoMessage) {
  for (const char *text : {static_cast<const char *>(nullptr), ""}) {
    // With a message already there, a null afterwards proves that it was removed.
    err_set_error("something");
    err_set_error(text);
    EXPECT_EQ(err_get_error(), nullptr);
    testing::internal::CaptureStderr();
    err_print_error();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST(ErrorStore, SecondFailureReplacesFirstAndPrintKeepsIt) {
  err_set_error("first");
  err_set_error("second");
  testing::internal::CaptureStderr();
  err_print_error();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "second\n");
  EXPECT_EQ(stored(), "second");
  err_clear_error();
  EXPECT_EQ(err_get_error(), nullptr);
}

TEST(ErrorStore, SystemErrorJoinsTagAndSystemText) {
  errno = ENOENT;
  err_set_sys_error("fseek");
  EXPECT_EQ(stored(), std::string("fseek : ") + std::strerror(ENOENT));
}

TEST(ErrorStore, PrintfFormatsAndKeepsEmptyResult) {
  err_printf_set_error("Cannot handle raw data of type : %d", 7);
  EXPECT_EQ(stored(), "Cannot handle raw data of type : 7");
  err_printf_set_error("%s", "");
  ASSERT_NE(err_get_error(), nullptr);
  testing::internal::CaptureStderr();
  err_print_error();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n");
}

TEST(ErrorStore, LongFormattedMessageIsKeptWhole) {
  std::string name(5000, 'x');
  err_printf_set_error("Could not create file %s", name.c_str());
  EXPECT_EQ(stored(), "Could not create file " + name);
}

TEST(ErrorStore, ArgumentPointingIntoCurrentMessageIsReadIntact) {
  err_set_error("keep me");
  err_printf_set_error("again: %s", err_get_error());
  EXPECT_EQ(stored(), "again: keep me");
  // The argument is the very block being replaced: it has to be copied before it is freed.
  err_set_error(err_get_error());
  EXPECT_EQ(stored(), "again: keep me");
}

}  // namespace
