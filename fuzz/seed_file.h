// For the seed-making tools: a FIFF file of what a list of writers writes,
// optionally inside a parent block and with a stored directory.
#ifndef FUZZ_SEED_FILE_H
#define FUZZ_SEED_FILE_H

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "base/handles.h"
#include "err/errors.h"
#include "fiff/fiff.h"

namespace seed {

// Writes its part of a file at the stream's position; the position, or -1.
using Writer = int (*)(FILE *);

// A seed file NAME.fif of what one writer writes.
struct Seed {
  const char *name;
  Writer write;
};

// true, or false with a message. parent_block 0: no parent block.
inline bool write_file(const std::string &path, const std::vector<Writer> &writers,
                       int parent_block, bool stored_dir) {
  base::StdioPtr out(std::fopen(path.c_str(), "w+b"));
  if (!out) {
    err_set_sys_error(path.c_str());
    return false;
  }
  if (fiff_start_file(out.get()) < 0) return false;
  if (parent_block != 0 && fiff_start_block(out.get(), parent_block) < 0) return false;
  for (Writer w : writers)
    if (w(out.get()) < 0) return false;
  if (parent_block != 0 && fiff_end_block(out.get(), parent_block) < 0) return false;
  if (fiff_end_file(out.get()) < 0) return false;
  if (stored_dir) {
    base::MallocPtr<fiffDirEntryRec> dir(fiff_make_dir(out.get()));
    if (!dir || fiff_put_dir(out.get(), dir.get()) != 0) {
      err_set_error("could not write the directory");
      return false;
    }
  }
  if (std::fclose(out.release()) != 0) {
    err_set_sys_error(path.c_str());
    return false;
  }
  return true;
}

// Writes one file NAME.fif for each seed, and all.fif of all of them (inside
// parent_block, with a stored directory) into dir. The exit status.
inline int write_seeds(const std::string &dir, std::span<const Seed> seeds, int parent_block) {
  std::vector<Writer> all;
  for (const Seed &s : seeds) {
    all.push_back(s.write);
    if (!write_file(dir + "/" + s.name + ".fif", {s.write}, 0, false)) {
      err_print_error();
      return 1;
    }
  }
  if (!write_file(dir + "/all.fif", all, parent_block, true)) {
    err_print_error();
    return 1;
  }
  return 0;
}

}  // namespace seed

#endif
