// Writes a realistic raw data file for tests, fuzz corpora, benchmarks and
// the demonstration. Silent on success.
#include <cstdio>
#include <string>

#include "err/errors.h"
#include "tools/sample_raw_options.h"
#include "tools/sample_raw_writer.h"

int main(int argc, char **argv) {
  SampleRawOptions opts;
  std::string error;
  if (parse_sample_raw_options(argc, argv, &opts, &error) != 0) {
    std::fprintf(stderr, "qav_make_sample_raw: %s\n%s", error.c_str(), sample_raw_usage());
    return 1;
  }
  if (opts.help) {
    std::fputs(sample_raw_usage(), stdout);
    return 0;
  }
  if (write_sample_raw(opts) != 0) {
    const char *mess = err_get_error();
    std::fprintf(stderr, "qav_make_sample_raw: %s\n", mess ? mess : "failed");
    return 1;
  }
  return 0;
}
