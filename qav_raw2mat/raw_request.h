/*
 * Private to the converter (C++): the picking step with everything a run
 * can ask of it besides a list of names: channels picked by type, a time
 * window of the recording, calibrated output, and a cap on the data matrix.
 */
#ifndef QAV_RAW2MAT_RAW_REQUEST_H
#define QAV_RAW2MAT_RAW_REQUEST_H

#include <cstdint>
#include <optional>
#include <vector>

#include "fiff/fiff_types.h"
#include "qav/qav_raw_routines.h"
#include "qav_raw2mat/sample_window.h"

struct RawRequest {
  // The channels as indices into info->chInfo, in output order, used
  // instead of the list of names: all channels, or those of the types asked
  // for. Null: the channels named in the list.
  const std::vector<int> *channels = nullptr;
  std::optional<TimeWindow> window;  // none: all samples
  bool calibrated = false;           // single-precision values in physical units
  uint64_t max_matrix_bytes = 0;     // 0: only the MAT-file variable limit
  // The mode of matOpen: "w" (version 6), "wz" (version 7, every variable
  // compressed), "w7.3" or "w7.3n" (version 7.3, compressed or not; no
  // limit per variable).
  const char *mat_mode = "w";
  // The name of the trigger channel whose events the description lists;
  // null: no events.
  const char *events_channel = nullptr;
};

/* pick_save_raw_data (pick_save_raw_data.h) as the request says. With a
 * window the counting pass is followed by the refusal of a window that
 * holds no sample; only the buffers that hold samples of it are read, and
 * the description ends with first_samp. Samples as stored need buffers
 * read of one matrix class (a window refuses only a mix among the buffers
 * it reads). Calibrated data are floats, each stored sample, decoded by its
 * buffer's own type, times its row's factor (channel_factor), and the
 * description ends with calibrated. With an events channel its events in
 * the samples converted close the description (output_data 0: those of
 * the whole recording, the buffers being read for them); a file without
 * that channel is refused before anything is read. output_data 0 ignores
 * the window and calibration. 0, or -1 with the message. */
int pick_save_raw_request(fiffFile in, qavRawInfo info, char **pick_chs, int npick,
                          const char *savename, const char *vartag, int output_data,
                          const RawRequest &req);

#endif
