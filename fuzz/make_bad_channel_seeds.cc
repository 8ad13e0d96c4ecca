// Seeds of the channel-information and bad-channel harnesses, made with the
// libraries' own writers:
//
//   make_bad_channel_seeds DIR SAMPLE
//
// DIR/parent.fif: channels in a parent block (scan order 3, 1, 2, 4: MEG,
// MEG compensation, EEG, stimulus) with an identifier, a transformation and
// a bad-channel block of two names, then a measurement info block;
// DIR/added.fif: the raw data file SAMPLE with a bad-channel list added in
// place; DIR/replaced.fif: that list replaced (the earlier one freed).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "err/errors.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_trans.h"
#include "fiff/fiff_writes.h"
#include "fuzz/seed_file.h"
#include "qav/qav_process_bads.h"
#include "qav/qav_read_forward_solution.h"

namespace {

int write_channel(FILE *out, int scan, int kind, const char *name, float x) {
  fiffChInfoRec ch = {};
  ch.scanNo = scan;
  ch.logNo = scan;
  ch.kind = kind;
  ch.range = 1.0f;
  ch.cal = 1e-13f;
  ch.chpos.r0[0] = x;
  ch.chpos.r0[2] = 0.05f;
  std::snprintf(ch.ch_name, sizeof(ch.ch_name), "%s", name);
  fiffTagRec tag = {FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, (fiff_int_t)sizeof(ch), 0, &ch};
  return fiff_write_tag(out, &tag) < 0 ? -1 : 0;
}

// Everything of parent.fif between the file's head and its end.
int write_parent_blocks(FILE *out) {
  float rot[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const float move[3] = {0.001f, 0.002f, 0.04f};
  fiffCoordTrans t = fiff_make_transform(FIFFV_COORD_DEVICE, FIFFV_COORD_HEAD, rot, move);
  char a[] = "MEG 0111", b[] = "EEG 001";
  char *bads[] = {a, b};
  fiffId id = nullptr;
  const int res = t != nullptr && fiff_start_block(out, FIFFB_QAV_PARENT_MEAS_INFO) >= 0 &&
                          (id = fiff_write_id(out, FIFF_PARENT_BID)) != nullptr &&
                          fiff_write_int_tag(out, FIFF_NCHAN, 4) >= 0 &&
                          write_channel(out, 3, FIFFV_EEG_CH, "EEG 001", 0.07f) == 0 &&
                          write_channel(out, 1, FIFFV_MEG_CH, "MEG 0111", 0.1f) == 0 &&
                          write_channel(out, 2, FIFFV_MEG_COMP_CH, "REF 001", 0.2f) == 0 &&
                          write_channel(out, 4, 3, "STI 014", 0.0f) == 0 &&
                          fiff_write_coord_trans(out, t) >= 0 &&
                          qav_write_bad_channel_list(out, bads, 2) == 0 &&
                          fiff_end_block(out, FIFFB_QAV_PARENT_MEAS_INFO) >= 0 &&
                          fiff_start_block(out, FIFFB_MEAS_INFO) >= 0 &&
                          fiff_write_int_tag(out, FIFF_NCHAN, 1) >= 0 &&
                          write_channel(out, 1, FIFFV_MEG_CH, "MEG 0111", 0.1f) == 0 &&
                          fiff_end_block(out, FIFFB_MEAS_INFO) >= 0
                      ? 0
                      : -1;
  std::free(id);
  std::free(t);
  return res;
}

int update(const std::string &path, const char *name) {
  char copy[16];
  std::snprintf(copy, sizeof(copy), "%s", name);
  char *list[] = {copy};
  return qav_add_replace_bad_channel_list(path.c_str(), list, 1);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIR SAMPLE\n", argv[0]);
    return 1;
  }
  const std::string dir = argv[1];
  std::error_code ec;
  std::filesystem::copy_file(argv[2], dir + "/added.fif",
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec || !seed::write_file(dir + "/parent.fif", {write_parent_blocks}, 0, false) ||
      update(dir + "/added.fif", "MEG 0001") != 0 ||
      !std::filesystem::copy_file(dir + "/added.fif", dir + "/replaced.fif",
                                  std::filesystem::copy_options::overwrite_existing, ec) ||
      update(dir + "/replaced.fif", "EEG 001") != 0) {
    err_print_error();
    std::fprintf(stderr, "%s: could not make the seeds%s%s\n", argv[0], ec ? ": " : "",
                 ec ? ec.message().c_str() : "");
    return 1;
  }
  return 0;
}
