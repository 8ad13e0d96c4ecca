// MAT files: opening, storing variables, completing or discarding.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "matfile/compressed_element.h"
#include "matfile/mat73_file.h"
#include "matfile/mat_encode.h"
#include "matfile/mat_file.h"
#include "matfile/mat_names.h"
#include "matfile/mat_sizes.h"
#include "matfile/mx_array_impl.h"
#include "matfile/output_file.h"

struct MATFile_tag {
  std::unique_ptr<matfile::OutputFile> out;
  // A version 7.3 file instead of out.
  std::unique_ptr<matfile::Mat73File> v73;
  mwSize column_run = 0;
  // A variable being written in pieces: bytes of elements still to come.
  bool open_variable = false;
  uint64_t pending_bytes = 0;
  uint64_t data_bytes = 0;
  // Version 7: every variable a compressed element; the one being written
  // in pieces.
  bool compressed = false;
  matfile::Compression compression;
  std::unique_ptr<matfile::CompressedElement> element;

  // Where the bytes of the variable being written in pieces go.
  matfile::ByteSink &variable_sink() {
    return element ? element->content() : static_cast<matfile::ByteSink &>(*out);
  }
};

using namespace matfile;

extern "C" {

MATFile *matOpen(const char *name, const char *mode) {
  if (name == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  const bool compressed = std::strcmp(mode, "wz") == 0;
  const bool v73 = std::strcmp(mode, "w7.3") == 0, v73_plain = std::strcmp(mode, "w7.3n") == 0;
  if (std::strcmp(mode, "w") != 0 && !compressed && !v73 && !v73_plain) {
    errno = EINVAL;
    return nullptr;
  }
  try {
    auto mfp = std::make_unique<MATFile>();
    if (v73 || v73_plain) {
      mfp->v73 = Mat73File::open(name, v73);
      return mfp->v73 ? mfp.release() : nullptr;
    }
    mfp->compressed = compressed;
    if (compressed) mfp->compression.threads = deflate_threads();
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

namespace {

// A variable left open is cut short: the file can no longer be completed.
bool refuse_while_open(MATFile *mfp) {
  if (!mfp->open_variable) return false;
  mfp->out->fail(EINVAL);
  errno = EINVAL;
  return true;
}

}  // namespace

int matPutVariable(MATFile *mfp, const char *name, const mxArray *pm) {
  if (mfp == nullptr || name == nullptr || pm == nullptr || !is_valid_name(name)) {
    errno = EINVAL;
    return 1;
  }
  if (mfp->v73) {
    if (mfp->v73->variable_open()) {
      mfp->v73->fail(EINVAL);  // the open variable can no longer be completed
      return 1;
    }
    return mfp->v73->put_variable(name, pm) ? 0 : 1;
  }
  if (refuse_while_open(mfp)) return 1;
  // The whole size first: a variable over the limit leaves no byte behind.
  if (array_content_bytes(pm, std::strlen(name)) > MAT_MAX_VARIABLE_BYTES) {
    errno = EFBIG;
    return 1;
  }
  if (mfp->out->failed()) return 1;
  // A failed write makes the whole file fail: matClose then removes it.
  try {
    const bool written = mfp->compressed
                             ? write_compressed_array(*mfp->out, pm, name, mfp->compression)
                             : write_array(*mfp->out, pm, name);
    return written ? 0 : 1;
  } catch (const std::bad_alloc &) {
    mfp->out->discard();  // the variable may be cut short
    return 1;
  }
}

int matBeginStructVariable(MATFile *mfp, const char *varname, const char *fieldname, mwSize m,
                           mwSize n, mxClassID classid) {
  if (mfp == nullptr || varname == nullptr || fieldname == nullptr || !is_valid_name(varname) ||
      !is_valid_name(fieldname) || classid == mxCHAR_CLASS || element_bytes(classid) == 0) {
    errno = EINVAL;
    return 1;
  }
  if (mfp->v73) {
    if (mfp->v73->variable_open()) {
      mfp->v73->fail(EINVAL);  // the open variable can no longer be completed
      return 1;
    }
    return mfp->v73->begin_struct_variable(varname, fieldname, m, n, classid, mfp->column_run)
               ? 0
               : 1;
  }
  if (refuse_while_open(mfp)) return 1;
  if (matStructVariableBytes(varname, fieldname, m, n, classid) > MAT_MAX_VARIABLE_BYTES) {
    errno = EFBIG;
    return 1;
  }
  if (mfp->out->failed()) return 1;
  if (mfp->compressed && !mfp->out->can_go_back()) {
    errno = ESPIPE;  // the element's count could not be filled in
    return 1;
  }
  try {
    // The structure as matPutVariable would see it; the field's storage is
    // never read.
    mxArray field;
    field.class_id = classid;
    field.rows = m;
    field.cols = n;
    mxArray st;
    st.class_id = mxSTRUCT_CLASS;
    st.rows = 1;
    st.cols = 1;
    st.field_names.emplace_back(fieldname);
    st.field_values.push_back(&field);
    if (mfp->compressed)
      mfp->element = std::make_unique<CompressedElement>(*mfp->out, mfp->compression);
    if (!write_array(mfp->variable_sink(), &st, varname, /*open_tail=*/true)) {
      mfp->element.reset();
      return 1;
    }
    mfp->open_variable = true;
    mfp->data_bytes = uint64_t{m} * n * element_bytes(classid);  // within the checked limit
    mfp->pending_bytes = mfp->data_bytes;
    if (!mfp->compressed) mfp->out->expect(padded8(mfp->data_bytes));
    return 0;
  } catch (const std::bad_alloc &) {
    mfp->element.reset();
    mfp->out->discard();
    return 1;
  }
}

void matSetColumnRun(MATFile *mfp, mwSize columns) {
  if (mfp != nullptr) mfp->column_run = columns;
}

int matWriteVariableData(MATFile *mfp, const void *data, size_t nbytes) {
  if (mfp != nullptr && mfp->v73) return mfp->v73->write_data(data, nbytes) ? 0 : 1;
  if (mfp == nullptr || !mfp->open_variable || (data == nullptr && nbytes != 0)) {
    errno = EINVAL;
    return 1;
  }
  if (nbytes > mfp->pending_bytes) {
    mfp->out->fail(EINVAL);
    errno = EINVAL;
    return 1;
  }
  mfp->pending_bytes -= nbytes;
  if (nbytes == 0) return mfp->out->failed() ? 1 : 0;
  return mfp->variable_sink().write(data, nbytes) ? 0 : 1;
}

int matEndVariable(MATFile *mfp) {
  if (mfp != nullptr && mfp->v73) return mfp->v73->end_variable() ? 0 : 1;
  if (mfp == nullptr || !mfp->open_variable) {
    errno = EINVAL;
    return 1;
  }
  mfp->open_variable = false;
  std::unique_ptr<CompressedElement> element = std::move(mfp->element);
  if (mfp->pending_bytes != 0) {
    mfp->out->fail(EINVAL);
    errno = EINVAL;
    return 1;
  }
  static constexpr uint8_t kZeros[8] = {};
  const uint64_t padding = padded8(mfp->data_bytes) - mfp->data_bytes;
  ByteSink &sink = element ? element->content() : *mfp->out;
  if (!sink.write(kZeros, static_cast<size_t>(padding))) return 1;
  if (element && !element->end()) return 1;
  // Written out now, so that whether the variable reached the file is known.
  return mfp->out->flush() ? 0 : 1;
}

int matIsReplacedWhole(const MATFile *mfp) {
  if (mfp != nullptr && mfp->v73) return 1;
  return mfp != nullptr && mfp->out->replaces_whole() ? 1 : 0;
}

int matWriteError(const MATFile *mfp) {
  if (mfp == nullptr) return 0;
  return mfp->v73 ? mfp->v73->write_errno() : mfp->out->write_errno();
}

int matClose(MATFile *mfp) {
  if (mfp == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int result = 0;
  if (mfp->v73) {
    result = mfp->v73->commit();
  } else {
    refuse_while_open(mfp);
    result = mfp->out->commit();
  }
  int e = errno;
  delete mfp;
  errno = e;
  return result;
}

void matDiscard(MATFile *mfp) {
  if (mfp == nullptr) return;
  if (mfp->v73)
    mfp->v73->discard();
  else
    mfp->out->discard();
  delete mfp;
}

}  // extern "C"
