// A file on disk that holds the current fuzz input: the libraries under test
// open files by name. Made once per process in a private temporary directory
// and removed at exit. Also what every harness needs besides: a stream for
// printed output that nobody reads, and a check of what a header promises.
#ifndef FUZZ_FUZZ_INPUT_FILE_H
#define FUZZ_FUZZ_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz {

// The directory the harness may write into; made on first use.
const std::string &work_dir();

// Writes data to work_dir()/name and returns the path. Aborts if the file
// cannot be written: a harness that silently tests nothing is worse.
std::string write_input(const char *name, const uint8_t *data, size_t size);

// /dev/null, opened once; aborts if it cannot be opened.
FILE *sink();

// Aborts with "broken promise: WHAT" on standard error unless ok: what a
// reader returned must be what its header promises.
void expect(bool ok, const char *what);

}  // namespace fuzz

#endif
