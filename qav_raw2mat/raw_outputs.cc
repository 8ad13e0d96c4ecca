// The ways of writing the picked data, each a unit of its own.
#include "qav_raw2mat/raw_outputs.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "base/checked.h"
#include "err/errors.h"
#include "matfile/mat_handles.h"
#include "qav_raw2mat/raw_mat_output_impl.h"

namespace {

using matfile::ArrayPtr;
using matfile::MatFilePtr;

long long as_ll(uint64_t v) { return v > LLONG_MAX ? LLONG_MAX : static_cast<long long>(v); }

uint64_t element_bytes(mxClassID cls) {
  return cls == mxINT16_CLASS ? 2 : cls == mxINT32_CLASS || cls == mxSINGLE_CLASS ? 4 : 0;
}

// What the file holds besides the data (with table: the buffer table of
// --info).
RawFileContents contents_of(const OutputPlan &plan, bool table = false) {
  std::optional<std::span<const bufDefRec>> bufs;
  if (table) bufs.emplace(plan.lay.bufs);
  return {plan.savename,
          plan.vartag,
          *plan.info,
          plan.picks,
          static_cast<int>(plan.range.count),
          bufs,
          {plan.range.windowed, static_cast<int>(plan.range.first), plan.calibrated,
           plan.events != nullptr ? &plan.events->events() : nullptr},
          plan.mat_mode};
}

bool is_version73(const char *mode) { return std::strncmp(mode, "w7.3", 4) == 0; }

// The data variable must fit a Level 5 MAT file (a version 7.3 file has no
// limit) and the caller's limit; its size is known before a byte of it
// exists. 0, or -1 with the message.
int check_data_size(const OutputPlan &plan, mxClassID cls) {
  const uint64_t npick = plan.picks.size();
  const auto nsamp = static_cast<uint64_t>(plan.range.count);
  const uint64_t var_bytes = matStructVariableBytes(
      get_tagged_name("raw", plan.vartag).c_str(), "data", npick, nsamp, cls);
  if (!is_version73(plan.mat_mode) && var_bytes > MAT_MAX_VARIABLE_BYTES) {
    err_printf_set_error("Raw data too large for a MAT file variable (%lld bytes); write "
                         "--mat-version 7.3, or convert fewer channels or a shorter window",
                         as_ll(var_bytes));
    return -1;
  }
  const uint64_t bytes =
      base::sat_mul<uint64_t>(base::sat_mul<uint64_t>(npick, nsamp), element_bytes(cls));
  if (plan.max_matrix_bytes != 0 && bytes > plan.max_matrix_bytes) {
    err_printf_set_error("Raw data matrix too large (%lld bytes)", as_ll(bytes));
    return -1;
  }
  return 0;
}

// No output file: the buffers are read and checked, and that is all.
class NoOutput : public DataOutput {
 public:
  ColumnSink &columns() override { return nowhere_; }
  int finish() override { return 0; }

 private:
  NoColumns nowhere_;
};

// The file could not be made, for the system's reason e. The writer
// reports that when it would have written: after the reading, as with any
// other output.
class UnopenedOutput : public DataOutput {
 public:
  UnopenedOutput(const char *savename, int e) : savename_(savename), errno_(e) {}
  ColumnSink &columns() override { return nowhere_; }
  int finish() override {
    report_not_created(savename_, errno_);
    return -1;
  }

 private:
  const char *savename_;
  int errno_;
  NoColumns nowhere_;
};

// A file replaced whole at the end: the data variable is begun before the
// reading and its elements go out as they are made.
class StreamedOutput : public DataOutput {
 public:
  // The data variable is begun at once. One that cannot be begun is
  // reported as a failed write of the data once the reading is done.
  StreamedOutput(const OutputPlan &plan, MatFilePtr file, mxClassID cls)
      : plan_(plan), file_(std::move(file)), to_file_(file_.get(), plan.savename) {
    const std::string varname = get_tagged_name("raw", plan_.vartag);
    // A chunk of a version 7.3 file holds the samples of whole buffers.
    matSetColumnRun(file_.get(), static_cast<mwSize>(plan_.info->buf_size));
    begun_ = matBeginStructVariable(file_.get(), varname.c_str(), "data", plan_.picks.size(),
                                    static_cast<mwSize>(plan_.range.count), cls) == 0;
  }
  ColumnSink &columns() override {
    return begun_ ? static_cast<ColumnSink &>(to_file_) : nowhere_;
  }
  int finish() override {
    const bool written = begun_ && matEndVariable(file_.get()) == 0;
    return write_raw_file_to(std::move(file_), contents_of(plan_), nullptr,
                             written ? StreamedData::kWritten : StreamedData::kFailed);
  }

 private:
  const OutputPlan &plan_;
  MatFilePtr file_;
  bool begun_ = false;
  FileColumns to_file_;
  NoColumns nowhere_;
};

// A device or a pipe would show a half-written variable if a buffer failed
// later: the data are gathered in a matrix first.
class GatheredOutput : public DataOutput {
 public:
  GatheredOutput(const OutputPlan &plan, MatFilePtr file, mxClassID cls)
      : plan_(plan), file_(std::move(file)), cls_(cls) {}

  // The matrix, before any buffer is read. 0, or -1 with the message.
  int make_matrix() {
    const mwSize dims[2] = {plan_.picks.size(), static_cast<mwSize>(plan_.range.count)};
    // Every element gets written: by the copy or as the zeros of a skip.
    raw_.reset(mxCreateUninitNumericArray(2, dims, cls_, mxREAL));
    if (!raw_) {
      err_set_error("Could not create Matlab matrix for the raw data");
      return -1;
    }
    if (void *data = mxGetData(raw_.get()); data != nullptr) matrix_.emplace(data);
    return 0;
  }
  ColumnSink &columns() override {
    return matrix_ ? static_cast<ColumnSink &>(*matrix_) : nowhere_;
  }
  int finish() override {
    return write_raw_file_to(std::move(file_), contents_of(plan_), raw_.release(),
                             StreamedData::kNone);
  }

 private:
  const OutputPlan &plan_;
  MatFilePtr file_;
  mxClassID cls_;
  ArrayPtr raw_;
  std::optional<MatrixColumns> matrix_;
  NoColumns nowhere_;
};

}  // namespace

std::unique_ptr<DataOutput> open_data_output(const OutputPlan &plan, mxClassID cls) {
  if (plan.savename == nullptr) return std::make_unique<NoOutput>();
  if (check_data_size(plan, cls) == -1) return nullptr;
  // The output is opened before the buffers are read, so that the data can
  // go straight into it instead of into a matrix of the whole recording.
  MatFilePtr file(matOpen(plan.savename, plan.mat_mode));
  if (!file) {
    const int e = errno;  // before anything else can change it
    return std::make_unique<UnopenedOutput>(plan.savename, e);
  }
  if (matIsReplacedWhole(file.get()))
    return std::make_unique<StreamedOutput>(plan, std::move(file), cls);
  auto gathered = std::make_unique<GatheredOutput>(plan, std::move(file), cls);
  if (gathered->make_matrix() == -1) return nullptr;
  return gathered;
}

int write_description_only(const OutputPlan &plan) {
  if (plan.savename == nullptr) return 0;
  return write_raw_contents(contents_of(plan, true), nullptr);
}
