// Picking channels out of the raw data buffers into one matrix: a first pass
// over the raw data directory counts samples and skips, a second reads each
// buffer once and copies the picked channels; skipped stretches become zeros.
// The columns go straight into the output file's data variable as they are
// made (into a matrix in memory only for a device or pipe).
#include "qav_raw2mat/pick_save_raw_data.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "err/errors.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_tag_data.h"
#include "fiff/fiff_tag_view.h"
#include "qav_raw2mat/raw_mat_output.h"

namespace {

struct ArrayDeleter {
  void operator()(mxArray *a) const { mxDestroyArray(a); }
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

// An output file that is removed unless it is handed on.
struct MatFileDiscarder {
  void operator()(MATFile *f) const { matDiscard(f); }
};
using MatFile = std::unique_ptr<MATFile, MatFileDiscarder>;

// One tag record whose data buffer is reused from read to read.
struct TagBuffer {
  fiffTagRec tag{};
  TagBuffer() = default;
  TagBuffer(const TagBuffer &) = delete;
  TagBuffer &operator=(const TagBuffer &) = delete;
  ~TagBuffer() { std::free(tag.data); }
};

mxClassID class_of(int type) {
  switch (type) {
    case FIFFT_SHORT:
    case FIFFT_SAMPLE16:
      return mxINT16_CLASS;
    case FIFFT_INT:
      return mxINT32_CLASS;
    case FIFFT_FLOAT:
      return mxSINGLE_CLASS;
    default:
      return mxUNKNOWN_CLASS;
  }
}

// Counts from the file are summed without wrapping: a total past any int64
// is as far out of range as one just past INT32_MAX.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}
int64_t sat_mul(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_mul_overflow(a, b, &r) ? INT64_MAX : r;
}
uint64_t sat_mul_u(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
long long as_ll(uint64_t v) { return v > LLONG_MAX ? LLONG_MAX : static_cast<long long>(v); }

bool same_channel(const char *name, const fiffChInfoRec &ch) {
  char chname[sizeof(ch.ch_name) + 1];
  size_t len = strnlen(ch.ch_name, sizeof(ch.ch_name));
  std::memcpy(chname, ch.ch_name, len);
  chname[len] = '\0';
  return strcasecmp(name, chname) == 0;
}

// The names are the file's own channel names, in order, byte for byte: the
// list of all channels.
bool is_channel_list(const qavRawInfoRec &info, char **names, int npick) {
  if (npick != info.nchan) return false;
  for (int k = 0; k < npick; k++) {
    const fiffChInfoRec &ch = info.chInfo[k];
    if (names[k] == nullptr || strncmp(names[k], ch.ch_name, sizeof(ch.ch_name)) != 0 ||
        strnlen(names[k], sizeof(ch.ch_name) + 1) != strnlen(ch.ch_name, sizeof(ch.ch_name)))
      return false;
  }
  return true;
}

// Entry j of picks: the first channel whose name equals name j, regardless
// of case. 0, or -1 naming the first name that matches none. The list of all
// channels maps to each channel itself, so that two channels whose names
// differ only in case (or not at all) both keep their own data.
int map_names(const qavRawInfoRec &info, char **names, int npick, std::vector<int> &picks) {
  picks.assign(static_cast<size_t>(npick), -1);
  if (is_channel_list(info, names, npick)) {
    for (int k = 0; k < npick; k++) picks[static_cast<size_t>(k)] = k;
    return 0;
  }
  for (int j = 0; j < npick; j++) {
    const char *name = names[j] != nullptr ? names[j] : "";
    for (int k = 0; k < info.nchan; k++)
      if (same_channel(name, info.chInfo[k])) {
        picks[j] = k;
        break;
      }
  }
  for (int j = 0; j < npick; j++)
    if (picks[j] < 0) {
      err_printf_set_error("Didn't find channel called %s", names[j] != nullptr ? names[j] : "");
      return -1;
    }
  return 0;
}

void report_picks(const qavRawInfoRec &info, char **names, int npick) {
  if (npick == info.nchan) {
    std::fprintf(stderr, "Pick raw data from all channels\n");
    return;
  }
  std::fprintf(stderr, "Pick raw data from channels:\n\t");
  for (int j = 0; j < npick; j++) {
    std::fprintf(stderr, "<%s> ", names[j] != nullptr ? names[j] : "");
    if ((j + 1) % 8 == 0) std::fprintf(stderr, "\n\t");
  }
  std::fprintf(stderr, "\n");
}

// What the first pass learns from the directory. The second pass follows
// these numbers rather than re-reading the skips, so both agree by
// construction and the copy can only fill the matrix it sized.
struct Layout {
  int64_t nsamp = 0;            // columns, skips included
  int last_type = 0;            // type of the last data buffer
  std::vector<int> nvals;       // per entry: samples a data buffer promises
  std::vector<int> skips;       // per entry: buffers a skip counts
  std::vector<bufDefRec> bufs;  // with --info: the buffer table
};

int first_pass(fiffFile in, const qavRawInfoRec &info, int output_data, Layout &lay) {
  const auto ndir = static_cast<size_t>(info.ndir > 0 ? info.ndir : 0);
  lay.nvals.assign(ndir, 0);
  lay.skips.assign(ndir, 0);
  if (!output_data) lay.bufs.reserve(ndir > 0 ? ndir : 1);
  TagBuffer skip;
  int64_t nsamp = 0, nskip = 0;
  int type = 0, nval = 0, first_type = 0;
  for (size_t k = 0; k < ndir; k++) {
    const fiffDirEntryRec &e = info.rawDir[k];
    if (e.kind == FIFF_DATA_BUFFER) {
      type = e.type;
      if (int bytes = qav_raw_sample_bytes(type); bytes > 0) {
        if (output_data) {
          // One matrix holds every buffer: its class must suit them all.
          if (first_type == 0)
            first_type = type;
          else if (class_of(type) != class_of(first_type)) {
            err_printf_set_error(
                "Raw data buffers of different types (%d and %d) cannot be combined", first_type,
                type);
            return -1;
          }
        }
        int64_t per_sample = static_cast<int64_t>(info.nchan) * bytes;
        nval = e.size > 0 ? static_cast<int>(e.size / per_sample) : 0;
      }
      nsamp = sat_add(nsamp, sat_mul(info.buf_size, nskip));
      if (!output_data) {
        if (e.pos < 0 || e.pos > INT_MAX - 16) {
          err_printf_set_error("Data buffer at position %d lies outside the file", e.pos);
          return -1;
        }
        // Past INT32_MAX the run fails below; the wrapped value is never used.
        lay.bufs.push_back({type, e.pos + 16, static_cast<int>(nsamp), nval});
      }
      lay.nvals[k] = nval;
      nsamp = sat_add(nsamp, nval);
      nskip = 0;
    } else if (e.kind == FIFF_DATA_SKIP && nsamp > 0) {
      fiff_int_t count;
      if (fiff_read_this_tag(in->fd, e.pos, &skip.tag) == -1) return -1;
      if (fiff_tag_get_int(&skip.tag, e.pos, &count) == -1) return -1;
      if (count < 0) {
        err_printf_set_error("Negative data skip count at position %d", e.pos);
        return -1;
      }
      lay.skips[k] = count;
      nskip = sat_add(nskip, count);
    }
  }
  if (nsamp > INT32_MAX) {
    err_printf_set_error("Too many samples in this file (%lld)", static_cast<long long>(nsamp));
    return -1;
  }
  lay.nsamp = nsamp;
  lay.last_type = type;
  return 0;
}

// Copies the picked channels of nval samples from a buffer of nchan channels,
// still in file byte order, into consecutive matrix columns of npick rows in
// host order. Swapping while copying spares a pass over the whole buffer
// when only a few channels are picked. U is the unsigned integer of the
// element's width (floats are swapped as their bits).
template <typename U>
U from_file_order(U v) {
  if constexpr (sizeof(U) == 2)
    return __builtin_bswap16(v);
  else
    return __builtin_bswap32(v);
}

template <typename U>
void copy_picked(const void *buffer, void *columns, size_t nchan, const int *picks, size_t npick,
                 size_t nval) {
  const U *src = static_cast<const U *>(buffer);
  U *dst = static_cast<U *>(columns);
  for (size_t j = 0; j < nval; j++, src += nchan, dst += npick)
    for (size_t l = 0; l < npick; l++) dst[l] = from_file_order(src[picks[l]]);
}

// All channels in their own order: the buffer is the columns. The loops are
// also built for processors with wider vector units, chosen when the program
// starts.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define QAV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef QAV_VECTOR_CLONES
#define QAV_VECTOR_CLONES
#endif

QAV_VECTOR_CLONES void copy_all16(const void *buffer, void *columns, size_t count) {
  const auto *src = static_cast<const uint16_t *>(buffer);
  auto *dst = static_cast<uint16_t *>(columns);
  for (size_t k = 0; k < count; k++) dst[k] = __builtin_bswap16(src[k]);
}

QAV_VECTOR_CLONES void swap16_in_place(void *data, size_t count) {
  auto *p = static_cast<uint16_t *>(data);
  for (size_t k = 0; k < count; k++) p[k] = __builtin_bswap16(p[k]);
}

QAV_VECTOR_CLONES void swap32_in_place(void *data, size_t count) {
  auto *p = static_cast<uint32_t *>(data);
  for (size_t k = 0; k < count; k++) p[k] = __builtin_bswap32(p[k]);
}

QAV_VECTOR_CLONES void copy_all32(const void *buffer, void *columns, size_t count) {
  const auto *src = static_cast<const uint32_t *>(buffer);
  auto *dst = static_cast<uint32_t *>(columns);
  for (size_t k = 0; k < count; k++) dst[k] = __builtin_bswap32(src[k]);
}

// Where the second pass puts the columns it makes: into the matrix, out to
// the file in pieces, or nowhere (the buffers are then only read and
// checked).
class ColumnSink {
 public:
  virtual ~ColumnSink() = default;
  // Room for the next nbytes of columns; null when the columns are not kept.
  virtual char *room(size_t nbytes) = 0;
  // The room last handed out holds its nbytes.
  virtual void filled(size_t nbytes) = 0;
  // True when the sink can pass on columns made elsewhere (take) without
  // their being copied into its room.
  virtual bool takes_columns() const { return false; }
  virtual void take(const char *, size_t) {}
};

class NoColumns : public ColumnSink {
 public:
  char *room(size_t) override { return nullptr; }
  void filled(size_t) override {}
};

class MatrixColumns : public ColumnSink {
 public:
  explicit MatrixColumns(void *storage) : next_(static_cast<char *>(storage)) {}
  char *room(size_t) override { return next_; }
  void filled(size_t nbytes) override { next_ += nbytes; }

 private:
  char *next_;
};

// Columns go to the data variable of the open file through one small,
// reused piece of memory. A failed write is not reported here: the file
// remembers it, and it is told once the reading is done.
class FileColumns : public ColumnSink {
 public:
  explicit FileColumns(MATFile *mfp) : mfp_(mfp) {}
  char *room(size_t nbytes) override {
    if (piece_.size() < nbytes) piece_.resize(nbytes);
    return piece_.data();
  }
  void filled(size_t nbytes) override { matWriteVariableData(mfp_, piece_.data(), nbytes); }
  bool takes_columns() const override { return true; }
  void take(const char *columns, size_t nbytes) override {
    matWriteVariableData(mfp_, columns, nbytes);
  }

 private:
  MATFile *mfp_;
  std::vector<char> piece_;
};

// Columns are made in pieces of at most this size, small enough to stay in
// the processor's cache between being made and being written.
constexpr size_t kPieceBytes = size_t{1} << 20;

struct Copier {
  const qavRawInfoRec &info;
  const std::vector<int> &picks;
  size_t width;  // bytes per element
  bool all_in_order;

  size_t column_bytes() const { return picks.size() * width; }

  // add_zeroes: ncols columns of zeros.
  void add_zeroes(int64_t ncols, ColumnSink &sink) const {
    for (auto left = static_cast<size_t>(ncols) * column_bytes(); left > 0;) {
      const size_t n = std::min(left, kPieceBytes);
      char *to = sink.room(n);
      if (to == nullptr) return;
      std::memset(to, 0, n);
      sink.filled(n);
      left -= n;
    }
  }

  // add_buffer: reads the buffer of entry e and makes its columns. nval is
  // what the directory promised, and what the output has room for.
  int add_buffer(fiffFile in, const fiffDirEntryRec &e, int nval, TagBuffer &buf,
                 ColumnSink &sink) const {
    // The data stay in file order; only what is copied gets converted.
    if (fiff::read_this_tag_raw(in->fd, e.pos, &buf.tag) == -1) return -1;
    const fiffTagRec &t = buf.tag;
    const auto nchan = static_cast<size_t>(info.nchan);
    const size_t sample = nchan * width;
    const size_t nbytes = static_cast<size_t>(nval) * sample;
    if (t.type != e.type || t.size < 0 ||
        static_cast<size_t>(t.size) / sample != static_cast<size_t>(nval) ||
        fiff::TagView::file_order(&t, e.pos).size() < nbytes) {
      err_printf_set_error("Data buffer at position %d does not match its directory entry", e.pos);
      return -1;
    }
    // All channels in their own order are the buffer itself: it is turned to
    // host order where it lies, while it is still in the processor's cache,
    // and written from there.
    if (all_in_order && sink.takes_columns()) {
      if (width == 2)
        swap16_in_place(t.data, nbytes / 2);
      else
        swap32_in_place(t.data, nbytes / 4);
      sink.take(static_cast<const char *>(t.data), nbytes);
      return 0;
    }
    const size_t column = column_bytes();
    const size_t per_piece = std::max<size_t>(1, kPieceBytes / column);
    const auto *from = static_cast<const char *>(t.data);
    for (size_t j = 0; j < static_cast<size_t>(nval); j += per_piece) {
      const size_t n = std::min(per_piece, static_cast<size_t>(nval) - j);
      char *to = sink.room(n * column);
      if (to == nullptr) return 0;
      const char *src = from + j * sample;
      if (all_in_order && width == 2)
        copy_all16(src, to, n * nchan);
      else if (all_in_order)
        copy_all32(src, to, n * nchan);
      else if (width == 2)
        copy_picked<uint16_t>(src, to, nchan, picks.data(), picks.size(), n);
      else
        copy_picked<uint32_t>(src, to, nchan, picks.data(), picks.size(), n);
      sink.filled(n * column);
    }
    return 0;
  }
};

// One dot per buffer read. Standard error is unbuffered, and a write per
// dot would cost a system call per buffer: dots are passed on at most ten
// times a second, and all of them before anything else is printed.
class Dots {
 public:
  Dots() : last_(std::chrono::steady_clock::now()) {}
  ~Dots() { flush(); }
  Dots(const Dots &) = delete;
  Dots &operator=(const Dots &) = delete;

  void add() {
    ++pending_;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ >= std::chrono::milliseconds(100)) {
      flush();
      last_ = now;
    }
  }
  void flush() {
    static constexpr char kDots[] = "................................................................";
    for (; pending_ > 0;) {
      const size_t n = std::min(pending_, sizeof kDots - 1);
      std::fwrite(kDots, 1, n, stderr);
      pending_ -= n;
    }
  }

 private:
  size_t pending_ = 0;
  std::chrono::steady_clock::time_point last_;
};

int second_pass(fiffFile in, const qavRawInfoRec &info, const Layout &lay, const Copier &copier,
                ColumnSink &sink) {
  std::fprintf(stderr, "Reading data");
  Dots dots;
  TagBuffer buf;  // the one buffer in memory
  int64_t nsamp = 0, nskip = 0;
  for (size_t k = 0; k < lay.nvals.size(); k++) {
    const fiffDirEntryRec &e = info.rawDir[k];
    if (e.kind == FIFF_DATA_BUFFER) {
      if (nskip > 0 && nsamp > 0) {
        int64_t ncols = static_cast<int64_t>(info.buf_size) * nskip;
        copier.add_zeroes(ncols, sink);
        nsamp += ncols;
        nskip = 0;
      }
      if (qav_raw_sample_bytes(e.type) == 0) {
        err_printf_set_error("Cannot process buffers of data type: %d", e.type);
        return -1;
      }
      dots.add();
      if (copier.add_buffer(in, e, lay.nvals[k], buf, sink) == -1) return -1;
      nsamp += lay.nvals[k];
    } else if (e.kind == FIFF_DATA_SKIP) {
      nskip += lay.skips[k];
    }
  }
  dots.flush();
  std::fprintf(stderr, "[done]\n");
  std::fprintf(stderr, "%d samples (including skips) read\n", static_cast<int>(nsamp));
  return 0;
}

// The data variable must fit a MAT file (and the caller's limit); its size
// is known before a byte of it exists. 0, or -1 with the message.
int check_data_size(size_t npick, const Layout &lay, mxClassID cls, const char *vartag,
                    uint64_t max_matrix_bytes) {
  const auto nsamp = static_cast<uint64_t>(lay.nsamp);
  uint64_t var_bytes =
      matStructVariableBytes(get_tagged_name("raw", vartag).c_str(), "data", npick, nsamp, cls);
  if (var_bytes > MAT_MAX_VARIABLE_BYTES) {
    err_printf_set_error("Raw data too large for a MAT file variable (%lld bytes)",
                         as_ll(var_bytes));
    return -1;
  }
  uint64_t bytes =
      sat_mul_u(sat_mul_u(npick, nsamp),
                static_cast<uint64_t>(qav_raw_sample_bytes(lay.last_type)));
  if (max_matrix_bytes != 0 && bytes > max_matrix_bytes) {
    err_printf_set_error("Raw data matrix too large (%lld bytes)", as_ll(bytes));
    return -1;
  }
  return 0;
}

bool all_in_order(const std::vector<int> &picks, int nchan) {
  if (picks.size() != static_cast<size_t>(nchan)) return false;
  for (size_t k = 0; k < picks.size(); k++)
    if (picks[k] != static_cast<int>(k)) return false;
  return true;
}

}  // namespace

int pick_save_raw_data_limited(fiffFile in, qavRawInfo info, char **pick_chs, int npick,
                               const char *savename, const char *vartag, int output_data,
                               uint64_t max_matrix_bytes) {
  try {
    if (npick < 0) npick = 0;
    std::vector<int> picks;
    if (map_names(*info, pick_chs, npick, picks) == -1) return -1;
    report_picks(*info, pick_chs, npick);
    // A loaded description never has these; a buffer's samples could not be
    // counted without them.
    if (info->nchan <= 0) {
      err_set_error("No channels in this file.");
      return -1;
    }
    if (info->buf_size <= 0) {
      err_set_error("No raw data buffers available.");
      return -1;
    }
    Layout lay;
    if (first_pass(in, *info, output_data, lay) == -1) return -1;
    const int nsamp = static_cast<int>(lay.nsamp);
    if (!output_data) {
      if (savename == nullptr) return 0;
      // A table is passed even when it has no rows: it marks description-only output.
      bufDefRec no_rows{};
      bufDef table = lay.bufs.empty() ? &no_rows : lay.bufs.data();
      return write_raw_file(savename, vartag, nullptr, info, picks.data(), npick, nsamp, table,
                            static_cast<int>(lay.bufs.size()));
    }
    const mxClassID cls = class_of(lay.last_type);
    if (cls == mxUNKNOWN_CLASS) {
      err_printf_set_error("Cannot handle raw data of type : %d", lay.last_type);
      return -1;
    }
    const auto width = static_cast<size_t>(qav_raw_sample_bytes(lay.last_type));
    const Copier copier{*info, picks, width, all_in_order(picks, info->nchan)};
    // An empty matrix has no elements to read into: no buffer is read.
    const bool reading = npick > 0 && nsamp > 0;
    // Without an output file the buffers are still read and checked, but the
    // columns go nowhere.
    NoColumns nowhere;
    if (savename == nullptr) return reading ? second_pass(in, *info, lay, copier, nowhere) : 0;
    if (check_data_size(static_cast<size_t>(npick), lay, cls, vartag, max_matrix_bytes) == -1)
      return -1;

    // The output is opened before the buffers are read, so that the data can
    // go straight into it instead of into a matrix of the whole recording.
    // Progress and failures still come in their usual order: a file that
    // cannot be made is reported after the reading, as when it is opened
    // for writing the matrix.
    MatFile out(matOpen(savename, "w"));
    if (!out) {
      if (reading && second_pass(in, *info, lay, copier, nowhere) == -1) return -1;
      err_printf_set_error("Could not create file %s", savename);
      return -1;
    }
    const mwSize dims[2] = {static_cast<mwSize>(npick), static_cast<mwSize>(nsamp)};
    if (!matIsReplacedWhole(out.get())) {
      // A device or a pipe would show a half-written variable if a buffer
      // failed later: the data are gathered in a matrix first.
      Array raw(mxCreateUninitNumericArray(2, dims, cls, mxREAL));  // every element gets written
      if (!raw) {
        err_set_error("Could not create Matlab matrix for the raw data");
        return -1;
      }
      if (void *data = mxGetData(raw.get()); data != nullptr) {
        MatrixColumns matrix(data);
        if (second_pass(in, *info, lay, copier, matrix) == -1) return -1;
      }
      return write_raw_file_to(out.release(), savename, vartag, raw.release(),
                               StreamedData::kNone, info, picks.data(), npick, nsamp,
                               nullptr, 0);
    }
    const std::string varname = get_tagged_name("raw", vartag);
    bool written =
        matBeginStructVariable(out.get(), varname.c_str(), "data", dims[0], dims[1], cls) == 0;
    if (reading) {
      FileColumns file(out.get());
      if (second_pass(in, *info, lay, copier, written ? static_cast<ColumnSink &>(file) : nowhere) ==
          -1)
        return -1;
    }
    if (written) written = matEndVariable(out.get()) == 0;
    return write_raw_file_to(out.release(), savename, vartag, nullptr,
                             written ? StreamedData::kWritten : StreamedData::kFailed, info,
                             picks.data(), npick, nsamp, nullptr, 0);
  } catch (const std::bad_alloc &) {
    err_set_error("Cannot allocate memory for picking the raw data");
    return -1;
  }
}

int pick_save_raw_data(fiffFile in, qavRawInfo info, char **pick_chs, int npick,
                       const char *savename, const char *vartag, int output_data) {
  return pick_save_raw_data_limited(in, info, pick_chs, npick, savename, vartag, output_data, 0);
}
