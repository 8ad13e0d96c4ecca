// Channel information of an arbitrary FIFF file: the table in scan order,
// the lists by kind with and without the transformation and identifier,
// and the location check of what was read; its forward solutions, MEG, EEG
// and both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input_file.h"
#include "qav/qav_read_forward_solution.h"

namespace {

using fuzz::expect;

void check_list(fiffChInfo chs, int n, int kind) {
  expect((chs == nullptr) == (n == 0), "a list is null exactly when it is empty");
  for (int k = 0; k < n; k++) {
    expect(chs[k].kind == kind, "a list holds its own kind");
    expect(k == 0 || chs[k - 1].scanNo < chs[k].scanNo, "a list is in scan order");
  }
  qav_check_chinfo(chs, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = fuzz::write_input("in.fif", data, size);
  const char *name = path.c_str();

  fiffChInfo chs = nullptr;
  int nchan = 0;
  if (qav_read_all_ch_info(name, &chs, &nchan) == 0) {
    expect((chs == nullptr) == (nchan == 0), "the table is null exactly when it is empty");
    for (int k = 0; k < nchan; k++) expect(chs[k].scanNo == k + 1, "entry k holds scan k + 1");
    qav_check_chinfo(chs, nchan);
    std::free(chs);
  }

  fiffChInfo meg = nullptr, comp = nullptr, eeg = nullptr;
  int nmeg = 0, ncomp = 0, neeg = 0;
  fiffCoordTrans t = nullptr;
  fiffId id = nullptr;
  if (qav_read_meg_comp_eeg_ch_info(name, &meg, &nmeg, &comp, &ncomp, &eeg, &neeg, &t, &id) == 0) {
    expect(t != nullptr && t->from == FIFFV_COORD_DEVICE && t->to == FIFFV_COORD_HEAD,
           "a device-to-head transformation");
    check_list(meg, nmeg, FIFFV_MEG_CH);
    check_list(comp, ncomp, FIFFV_MEG_COMP_CH);
    check_list(eeg, neeg, FIFFV_EEG_CH);
    for (void *p : {(void *)meg, (void *)comp, (void *)eeg, (void *)t, (void *)id}) std::free(p);
  }
  meg = eeg = nullptr;
  if (qav_read_meg_eeg_ch_info(name, &meg, &nmeg, &eeg, &neeg, nullptr, nullptr) == 0) {
    check_list(meg, nmeg, FIFFV_MEG_CH);
    check_list(eeg, neeg, FIFFV_EEG_CH);
    std::free(meg);
    std::free(eeg);
  }

  for (int which = 0; which < 4; which++) {
    const int with_meg = which & 1, with_eeg = which >> 1;
    qavNamedMatrix fm = nullptr, fe = nullptr;
    int ori = 0, frame = 0;
    if (qav_read_forward_solution(name, with_meg, with_eeg, &fm, &fe, &ori, &frame) != 0) continue;
    expect((fm != nullptr) == (with_meg != 0) && (fe != nullptr) == (with_eeg != 0),
           "a forward matrix for each method asked for");
    expect(fm == nullptr || fe == nullptr || fm->nrow == fe->nrow, "matching source counts");
    // Every element lies in the matrix's block (the address checker sees
    // any that does not).
    volatile float sum = 0.0f;
    for (qavNamedMatrix m : {fm, fe})
      for (int i = 0; m != nullptr && i < m->nrow; i++)
        for (int j = 0; j < m->ncol; j++) sum = sum + m->data[i][j];
    qav_free_named_matrix(fm);
    qav_free_named_matrix(fe);
  }
  return 0;
}
