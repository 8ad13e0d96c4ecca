// A file on disk that holds the current fuzz input: the libraries under test
// open files by name. Made once per process in a private temporary directory
// and removed at exit.
#ifndef FUZZ_FUZZ_INPUT_FILE_H
#define FUZZ_FUZZ_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// The directory the harness may write into; made on first use.
const std::string &work_dir();

// Writes data to work_dir()/name and returns the path. Aborts if the file
// cannot be written: a harness that silently tests nothing is worse.
std::string write_input(const char *name, const uint8_t *data, size_t size);

}  // namespace fuzz

#endif
