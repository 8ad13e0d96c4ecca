// The output file: the data variable <prefix>_raw and the description
// variable <prefix>_raw_info, both 1 x 1 structures.
#include "qav_raw2mat/raw_mat_output.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/handles.h"
#include "err/errors.h"
#include "matfile/mat_file.h"
#include "matfile/output_file.h"
#include "qav/qav_raw_samples.h"
#include "qav_raw2mat/raw_mat_output_impl.h"

std::string get_tagged_name(const char *name, const char *tag) {
  if (tag == nullptr || *tag == '\0') tag = QAV_DEFAULT_VARTAG;
  return std::string(tag) + "_" + name;
}

bool file_write_failed(const MATFile *mfp, const char *name) {
  const int e = matWriteError(mfp);
  if (e == 0) return false;
  err_printf_set_error("Could not write file %s : %s", name, std::strerror(e));
  return true;
}

namespace {

using Array = matfile::ArrayPtr;
using matfile::MatFilePtr;

// The fields of one structure being built. Values stay owned by the list
// until put_delete_struct hands them to the structure, so that every
// failure path releases them.
struct structCompRec {
  std::vector<mxArray *> comp;
  std::vector<std::string> comp_names;
};
using structComp = structCompRec *;

void free_struct_comp(structComp s) {
  if (s == nullptr) return;
  for (mxArray *a : s->comp) mxDestroyArray(a);
  delete s;
}

using FieldList = base::Owned<structCompRec, free_struct_comp>;

structComp new_struct_comp() { return new (std::nothrow) structCompRec; }

// Appends a value and its name; takes over comp. A null comp is an array
// that could not be made. 0, or -1 with the message.
int add_struct_comp(structComp s, mxArray *comp, const char *comp_name) {
  Array value(comp);
  if (s == nullptr || comp == nullptr) {
    err_set_error("Could not create structure");
    return -1;
  }
  try {
    s->comp_names.emplace_back(comp_name);
    try {
      s->comp.push_back(value.get());
    } catch (...) {
      s->comp_names.pop_back();
      throw;
    }
  } catch (const std::bad_alloc &) {
    err_set_error("Could not create structure");
    return -1;
  }
  value.release();
  return 0;
}

// A variable that did not reach the file (named file): a failed write is
// reported with the system's reason, anything else as the writer's refusal.
// -1.
int variable_failed(MATFile *mfp, const char *file) {
  if (!file_write_failed(mfp, file)) err_set_error("Could not write structure");
  return -1;
}

// Writes the fields of s as a 1 x 1 structure named tag_name into the open
// file (named file), then destroys the structure and its values. 0, or -1
// with the message.
int put_delete_struct(MATFile *mfp, const char *file, const char *name, const char *tag,
                      structComp s) {
  std::string varname = get_tagged_name(name, tag);
  std::vector<const char *> names;
  for (const std::string &n : s->comp_names) names.push_back(n.c_str());
  const mwSize dims[2] = {1, 1};
  Array st(mxCreateStructArray(2, dims, static_cast<int>(names.size()), names.data()));
  if (!st) {
    err_set_error("Could not create structure");
    return -1;
  }
  for (size_t k = 0; k < s->comp.size(); k++)
    mxSetFieldByNumber(st.get(), 0, static_cast<int>(k), s->comp[k]);
  s->comp.clear();  // the structure owns the values now
  if (matPutVariable(mfp, varname.c_str(), st.get()) != 0) return variable_failed(mfp, file);
  return 0;
}

// ---- Arrays of the description ----------------------------------------

mxArray *numeric(size_t m, size_t n, mxClassID cls) {
  const mwSize dims[2] = {m, n};
  return mxCreateNumericArray(2, dims, cls, mxREAL);
}

// An m x n array of the element type T (column by column), element (i, j)
// given by value(i, j); null when it cannot be made.
template <typename T>
mxArray *filled(size_t m, size_t n, mxClassID cls, const std::function<T(size_t, size_t)> &value) {
  Array a(numeric(m, n, cls));
  if (!a) return nullptr;
  if (m == 0 || n == 0) return a.release();
  auto *data = static_cast<T *>(mxGetData(a.get()));
  if (data == nullptr) return nullptr;
  for (size_t j = 0; j < n; j++)
    for (size_t i = 0; i < m; i++) data[j * m + i] = value(i, j);
  return a.release();
}

mxArray *int_scalar(int v) {
  return filled<int32_t>(1, 1, mxINT32_CLASS, [v](size_t, size_t) { return v; });
}

mxArray *double_scalar(double v) {
  return filled<double>(1, 1, mxDOUBLE_CLASS, [v](size_t, size_t) { return v; });
}

mxArray *char_row(const char *text) {
  const char *rows[1] = {text != nullptr ? text : ""};
  return mxCreateCharMatrixFromStrings(1, rows);
}

// The arrays of the description of the picked channels.
struct Description {
  const qavRawInfoRec &info;
  std::span<const int> picks;
  std::span<const bufDefRec> bufs;

  const fiffChInfoRec &ch(size_t k) const { return info.chInfo[picks[k]]; }

  // The records come from the checked reader: their names are terminated.
  mxArray *ch_names() const {
    std::vector<const char *> rows;
    for (size_t k = 0; k < picks.size(); k++) rows.push_back(ch(k).ch_name);
    return mxCreateCharMatrixFromStrings(picks.size(), rows.data());
  }

  mxArray *ints(size_t ncol, const std::function<int32_t(const fiffChInfoRec &, size_t)> &f) const {
    return filled<int32_t>(picks.size(), ncol, mxINT32_CLASS,
                           [&](size_t i, size_t j) { return f(ch(i), j); });
  }

  mxArray *doubles(size_t ncol,
                   const std::function<double(const fiffChInfoRec &, size_t)> &f) const {
    return filled<double>(picks.size(), ncol, mxDOUBLE_CLASS,
                          [&](size_t i, size_t j) { return f(ch(i), j); });
  }

  mxArray *buffer_table() const {
    return filled<int32_t>(bufs.size(), 4, mxINT32_CLASS, [this](size_t i, size_t j) {
      const bufDefRec &b = bufs[i];
      const int cols[4] = {b.type, b.pos, b.samp, b.nsamp};
      return cols[j];
    });
  }

  mxArray *meg_head_trans() const {
    Array a(mxCreateDoubleMatrix(4, 4, mxREAL));
    double *pr = a ? mxGetPr(a.get()) : nullptr;
    if (pr == nullptr) return nullptr;
    const fiffCoordTransRec &t = *info.trans;
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) {
        double v;
        if (i == 3)
          v = j == 3 ? 1.0 : 0.0;
        else if (j == 3)
          v = t.move[i];
        else
          v = t.rot[i][j];
        pr[j * 4 + i] = v;
      }
    return a.release();
  }
};

// One row per event: its sample, the value before, the value after.
mxArray *event_rows(const std::vector<TriggerEvent> &events) {
  return filled<double>(events.size(), 3, mxDOUBLE_CLASS, [&](size_t i, size_t j) {
    const TriggerEvent &e = events[i];
    return j == 0 ? static_cast<double>(e.sample) : j == 1 ? e.before : e.after;
  });
}

double channel_pos(const fiffChInfoRec &c, size_t j) {
  const fiff_float_t *vecs[4] = {c.chpos.r0, c.chpos.ex, c.chpos.ey, c.chpos.ez};
  return vecs[j / 3][j % 3];
}

// The stimulus channel's samples are event codes: they are never scaled.
bool is_trigger(const fiffChInfoRec &c) { return strcasecmp(c.ch_name, "STI 014") == 0; }

double channel_cal(const fiffChInfoRec &c, size_t j) {
  if (j == 0) return c.range;
  return is_trigger(c) ? 1.0 : c.cal;
}

// Builds the description's fields in their order, printing the progress of
// each. 0, or -1 with the message.
int build_description(const RawFileContents &c, structComp s) {
  const Description d{c.info, c.picks, c.bufs.value_or(std::span<const bufDefRec>())};
  struct Field {
    bool present;
    std::string progress;
    const char *name;
    std::function<mxArray *()> make;
  };
  const qavRawInfoRec &info = c.info;
  const Field fields[] = {
      {true, "Filename", "orig_file", [&] { return char_row(info.filename); }},
      {true, "nchan", "nchan", [&] { return int_scalar(static_cast<int>(c.picks.size())); }},
      {true, "nsamp", "nsamp", [&] { return int_scalar(c.nsamp); }},
      {c.bufs.has_value(), "Raw buffer info", "bufs", [&] { return d.buffer_table(); }},
      {true, "sampling frequency", "sfreq", [&] { return double_scalar(info.sfreq); }},
      {info.highpass >= 0, "highpass", "highpass", [&] { return double_scalar(info.highpass); }},
      {info.lowpass > 0, "lowpass", "lowpass", [&] { return double_scalar(info.lowpass); }},
      {true, "channel names", "ch_names", [&] { return d.ch_names(); }},
      {true, "channel types", "ch_types",
       [&] {
         return d.ints(2, [](const fiffChInfoRec &c, size_t j) {
           return j == 0 ? c.kind : c.chpos.coil_type;
         });
       }},
      {true, "logical channel nos", "ch_lognos",
       [&] { return d.ints(1, [](const fiffChInfoRec &c, size_t) { return c.logNo; }); }},
      {true, "units", "ch_units",
       [&] {
         return d.ints(
             2, [](const fiffChInfoRec &c, size_t j) { return j == 0 ? c.unit : c.unit_mul; });
       }},
      {true, "channel locations", "ch_pos", [&] { return d.doubles(12, channel_pos); }},
      {true, "Calibration coeffs", "ch_cals", [&] { return d.doubles(2, channel_cal); }},
      {info.trans != nullptr, "MEG -> head transform", "meg_head_trans",
       [&] { return d.meg_head_trans(); }},
      {c.extras.has_first_samp, "first sample", "first_samp",
       [&] { return int_scalar(c.extras.first_samp); }},
      {c.extras.calibrated, "calibrated", "calibrated", [] { return double_scalar(1.0); }},
      {c.extras.events != nullptr,
       "events (" + std::to_string(c.extras.events ? c.extras.events->size() : 0) + ")", "events",
       [&] { return event_rows(*c.extras.events); }},
  };
  for (const Field &f : fields) {
    if (!f.present) continue;
    std::fprintf(stderr, "\t%s...", f.progress.c_str());
    if (add_struct_comp(s, f.make(), f.name) != 0) return -1;
    std::fprintf(stderr, "done.\n");
  }
  return 0;
}

// Both variables into the open file. 0, or -1 with the message.
int write_variables(MATFile *mfp, const RawFileContents &c, Array raw, StreamedData streamed) {
  if (raw || streamed != StreamedData::kNone) {
    std::fprintf(stderr, "\tRaw data...");
    if (streamed == StreamedData::kFailed) return variable_failed(mfp, c.name);
    if (raw) {
      FieldList data(new_struct_comp());
      if (add_struct_comp(data.get(), raw.release(), "data") != 0) return -1;
      if (put_delete_struct(mfp, c.name, "raw", c.vartag, data.get()) != 0) return -1;
    }
    std::fprintf(stderr, "done.\n");
  }
  FieldList desc(new_struct_comp());
  if (build_description(c, desc.get()) != 0) return -1;
  return put_delete_struct(mfp, c.name, "raw_info", c.vartag, desc.get());
}

}  // namespace

int check_picks(const qavRawInfoRec &info, std::span<const int> picks) {
  if (const std::optional<int> bad = qav::pick_outside(picks, info.nchan)) {
    err_printf_set_error("Channel index %d out of range", *bad);
    return -1;
  }
  return 0;
}

int write_raw_file_to(MatFilePtr file, const RawFileContents &c, mxArray *raw,
                      StreamedData streamed) {
  // Whatever the user had at the path stays as it was on every failure: the
  // file is discarded unless it is closed below.
  Array data(raw);
  std::fprintf(stderr, "Writing %s...\n", c.name);
  try {
    if (write_variables(file.get(), c, std::move(data), streamed) != 0) return -1;
  } catch (const std::bad_alloc &) {
    // Only the small arrays and lists of the description are made here.
    err_set_error("Could not create structure");
    return -1;
  }
  errno = 0;
  if (matClose(file.release()) != 0) {
    // A full disk or a failed close shows only here, after every variable.
    if (errno != 0)
      err_printf_set_error("Could not write file %s : %s", c.name, std::strerror(errno));
    else
      err_printf_set_error("Could not write file %s", c.name);
    return -1;
  }
  std::fprintf(stderr, "Done.\n");
  return 0;
}

int write_raw_contents(const RawFileContents &c, mxArray *raw) {
  Array data(raw);
  MatFilePtr file(matOpen(c.name, c.mode));
  if (!file) {
    report_not_created(c.name, errno);
    return -1;
  }
  return write_raw_file_to(std::move(file), c, data.release(), StreamedData::kNone);
}

void report_not_created(const char *name, int e) {
  err_printf_set_error("Could not create file %s : %s", name,
                       matfile::open_failure_reason(name, e).c_str());
}

float channel_factor(const fiffChInfoRec &ch) {
  const float cal = is_trigger(ch) ? 1.0f : ch.cal;
  return ch.range * cal;
}

int write_raw_file(const char *name, const char *vartag, mxArray *raw, qavRawInfo info,
                   const int *picks, int npick, int nsamp, const bufDefRec *bufs, int nbuf) {
  Array data(raw);
  const std::span<const int> picked(picks, static_cast<size_t>(npick > 0 ? npick : 0));
  if (check_picks(*info, picked) != 0) return -1;
  std::optional<std::span<const bufDefRec>> table;
  if (bufs != nullptr) table.emplace(bufs, static_cast<size_t>(nbuf > 0 ? nbuf : 0));
  return write_raw_contents({name, vartag, *info, picked, nsamp, table, {}, "w"}, data.release());
}
