// MAT files: opening, storing variables, completing or discarding.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "matfile/mat_encode.h"
#include "matfile/mat_file.h"
#include "matfile/mat_names.h"
#include "matfile/mat_sizes.h"
#include "matfile/output_file.h"

struct MATFile_tag {
  std::unique_ptr<matfile::OutputFile> out;
};

using namespace matfile;

extern "C" {

MATFile *matOpen(const char *name, const char *mode) {
  if (name == nullptr || mode == nullptr || std::strcmp(mode, "w") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  try {
    auto mfp = std::make_unique<MATFile>();
    mfp->out = OutputFile::open(name);
    if (!mfp->out) return nullptr;
    uint8_t header[128];
    make_header(header);
    mfp->out->write(header, sizeof header);  // staged: cannot fail here
    return mfp.release();
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return nullptr;
  }
}

int matPutVariable(MATFile *mfp, const char *name, const mxArray *pm) {
  if (mfp == nullptr || name == nullptr || pm == nullptr || !is_valid_name(name)) {
    errno = EINVAL;
    return 1;
  }
  // The whole size first: a variable over the limit leaves no byte behind.
  if (array_content_bytes(pm, std::strlen(name)) > MAT_MAX_VARIABLE_BYTES) {
    errno = EFBIG;
    return 1;
  }
  if (mfp->out->failed()) return 1;
  // A failed write makes the whole file fail: matClose then removes it.
  try {
    return write_array(*mfp->out, pm, name) ? 0 : 1;
  } catch (const std::bad_alloc &) {
    mfp->out->discard();  // the variable may be cut short
    return 1;
  }
}

int matClose(MATFile *mfp) {
  if (mfp == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int result = mfp->out->commit();
  int e = errno;
  delete mfp;
  errno = e;
  return result;
}

void matDiscard(MATFile *mfp) {
  if (mfp == nullptr) return;
  mfp->out->discard();
  delete mfp;
}

}  // extern "C"
