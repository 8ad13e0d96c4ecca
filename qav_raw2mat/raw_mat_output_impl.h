/*
 * Private to the converter (C++): the variable names of the output file, and
 * writing the variables into a file the caller opened itself, for the
 * picking step, which opens the output before the buffers are read so that
 * the data can go straight into it.
 */
#ifndef QAV_RAW2MAT_RAW_MAT_OUTPUT_IMPL_H
#define QAV_RAW2MAT_RAW_MAT_OUTPUT_IMPL_H

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "matfile/mat_handles.h"
#include "qav_raw2mat/raw_mat_output.h"
#include "qav_raw2mat/trigger_events.h"

/* Prefix used when the tag is null or empty. */
inline constexpr char QAV_DEFAULT_VARTAG[] = "QAV";

/* tag + "_" + name, with the default prefix for a null or empty tag. */
std::string get_tagged_name(const char *name, const char *tag);

/* The data variable of a file that the picking step opened itself, to write
 * the data straight into it while reading: already written, or failed. */
enum class StreamedData { kNone, kWritten, kFailed };

/* true when a write to the file (named name) has failed, with the message
 * "Could not write file <name> : <the system's reason>"; false, and no
 * message, while none has. */
bool file_write_failed(const MATFile *mfp, const char *name);

/* Records "Could not create file <name> : <why>", the reason of the system's
 * error number e (matOpen's errno) with what to do where there is more to
 * say (matfile::open_failure_reason). */
void report_not_created(const char *name, int e);

/* Fields that close the description when a run converts a window of the
 * recording or calibrated data, or finds events: first_samp (1 x 1 int32,
 * the first sample converted, "\tfirst sample..."), calibrated (1 x 1
 * double 1, "\tcalibrated...") and events (N x 3 double, a row of sample,
 * value before and value after per event, "\tevents (N)..."), in this
 * order. */
struct DescriptionExtras {
  bool has_first_samp = false;
  int first_samp = 0;
  bool calibrated = false;
  const std::vector<TriggerEvent> *events = nullptr;  // none: no field
};

/* What an output file holds besides the data: the description of the
 * channels picks of info over nsamp samples. */
struct RawFileContents {
  const char *name;            // the output file
  const char *vartag;          // null or empty: the default prefix
  const qavRawInfoRec &info;
  std::span<const int> picks;  // each a channel of info (check_picks)
  int nsamp;
  // The buffer table of --info, written even without rows; none: no table.
  std::optional<std::span<const bufDefRec>> bufs;
  DescriptionExtras extras;
  const char *mode = "w";  // of matOpen
};

/* 0 when every pick is a channel of info; -1 with "Channel index %d out of
 * range" naming the first that is not. */
int check_picks(const qavRawInfoRec &info, std::span<const int> picks);

/* write_raw_file for a file already opened with matOpen(contents.name,
 * contents.mode):
 * the same progress, variables and failures, the data variable being either
 * raw or, when streamed is not kNone, already in the file (kFailed reports it
 * as a failed write). Takes over raw and the file: closes it, or discards it
 * on any failure. Throws nothing. 0, or -1. */
int write_raw_file_to(matfile::MatFilePtr file, const RawFileContents &contents, mxArray *raw,
                      StreamedData streamed);

/* write_raw_file_to a file it opens: "Could not create file %s : %s" when
 * none can be made. Takes over raw. 0, or -1. */
int write_raw_contents(const RawFileContents &contents, mxArray *raw);

/* The factor that turns a stored sample of the channel into its physical
 * value, as ch_cals tells it: range x cal in single precision, the cal of
 * the trigger channel STI 014 (in any letter case), whose samples are event
 * codes, taken as 1. */
float channel_factor(const fiffChInfoRec &ch);

#endif
