#include "tools/sample_raw_channels.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>

namespace {

// Coil types of planar gradiometers and magnetometers in device coordinates.
const int kCoilGrad = 3012;
const int kCoilMag = 3024;

struct Vec {
  double x, y, z;
};

Vec cross(Vec a, Vec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vec unit(Vec a) {
  double n = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  return {a.x / n, a.y / n, a.z / n};
}

void put(float *dst, Vec v) {
  dst[0] = static_cast<float>(v.x);
  dst[1] = static_cast<float>(v.y);
  dst[2] = static_cast<float>(v.z);
}

// Point k of n spread evenly over the upper part of a unit sphere (a golden
// angle spiral), as sensors of a helmet or electrodes of a cap stand.
Vec on_dome(int k, int n) {
  const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
  double z = 1.0 - 0.9 * (k + 0.5) / (n > 0 ? n : 1);
  double r = std::sqrt(1.0 - z * z);
  double phi = golden * k;
  return {r * std::cos(phi), r * std::sin(phi), z};
}

void set_name(fiffChInfoRec *ch, const char *fmt, int num) {
  std::snprintf(ch->ch_name, sizeof(ch->ch_name), fmt, num);
}

void make_meg(fiffChInfoRec *ch, int k, int nmeg, bool realistic) {
  int nloc = (nmeg + 2) / 3;
  Vec n = on_dome(k / 3, nloc);
  Vec ez = n;
  Vec ex = unit(std::fabs(ez.z) > 0.999 ? Vec{1, 0, 0} : cross(Vec{0, 0, 1}, ez));
  Vec ey = cross(ez, ex);
  int role = k % 3;
  if (role == 1) {  // the second gradiometer measures along the other axis
    Vec t = ex;
    ex = ey;
    ey = {-t.x, -t.y, -t.z};
  }
  ch->kind = FIFFV_MEG_CH;
  ch->range = 1.0f;
  ch->logNo = k + 1;
  ch->chpos.coil_type = role == 2 ? kCoilMag : kCoilGrad;
  ch->unit = role == 2 ? FIFF_UNIT_T : FIFF_UNIT_T_M;
  if (realistic)  // samples of a few hundred to 1600 counts: 0.3-1.6 pT, 6-33 pT/m
    ch->cal = role == 2 ? 1.0e-15f + 1.0e-18f * (k % 7) : 2.0e-14f + 1.0e-17f * (k % 5);
  else
    ch->cal = role == 2 ? 1.0e-13f + 1.0e-16f * (k % 7) : 3.1e-12f + 1.0e-15f * (k % 5);
  const double radius = 0.12;
  put(ch->chpos.r0, {radius * n.x, radius * n.y, radius * n.z + 0.04});
  put(ch->chpos.ex, ex);
  put(ch->chpos.ey, ey);
  put(ch->chpos.ez, ez);
  set_name(ch, "MEG %04d", k + 1);
}

void make_eeg(fiffChInfoRec *ch, int k, int neeg) {
  Vec p = on_dome(k, neeg);
  const double radius = 0.09;
  ch->kind = FIFFV_EEG_CH;
  ch->range = 1.0f;
  ch->cal = 2.0e-7f;
  ch->logNo = k + 1;
  ch->chpos.coil_type = FIFFV_COIL_EEG;
  ch->unit = FIFF_UNIT_V;
  put(ch->chpos.r0, {radius * p.x, radius * p.y, radius * p.z + 0.04});
  set_name(ch, "EEG %03d", k + 1);
}

// Reference magnetometers stand in a ring well above the helmet.
void make_ref(fiffChInfoRec *ch, int k, int nref) {
  const double phi = 2.0 * std::numbers::pi * k / (nref > 0 ? nref : 1);
  ch->kind = FIFFV_MEG_COMP_CH;
  ch->range = 1.0f;
  ch->cal = 1.0e-14f;
  ch->logNo = k + 1;
  ch->chpos.coil_type = kCoilMag;
  ch->unit = FIFF_UNIT_T;
  put(ch->chpos.r0, {0.05 * std::cos(phi), 0.05 * std::sin(phi), 0.25});
  put(ch->chpos.ex, {1, 0, 0});
  put(ch->chpos.ey, {0, 1, 0});
  put(ch->chpos.ez, {0, 0, 1});
  set_name(ch, "REF %03d", k + 1);
}

// Electrodes of other signals, in volts, without a position: cal puts a few
// hundred counts at the signal's usual size.
void make_electrode(fiffChInfoRec *ch, int k, int kind, float cal, const char *fmt) {
  ch->kind = kind;
  ch->range = 1.0f;
  ch->cal = cal;
  ch->logNo = k + 1;
  ch->chpos.coil_type = FIFFV_COIL_NONE;
  ch->unit = FIFF_UNIT_V;
  set_name(ch, fmt, k + 1);
}

void make_stim(fiffChInfoRec *ch, int k, const std::string &trigger_name) {
  // The trigger channel proper comes first under its customary name; the
  // others are numbered around it.
  int num = k == 0 ? 14 : k < 14 ? k : k + 1;
  ch->kind = FIFFV_STIM_CH;
  ch->range = 1.0f;
  ch->cal = 1.0f;
  ch->logNo = num;
  ch->chpos.coil_type = FIFFV_COIL_NONE;
  ch->unit = FIFF_UNIT_V;
  set_name(ch, "STI %03d", num);
  if (k == 0) std::snprintf(ch->ch_name, sizeof(ch->ch_name), "%s", trigger_name.c_str());
}

}  // namespace

std::vector<fiffChInfoRec> make_sample_channels(const SampleRawOptions &o) {
  std::vector<fiffChInfoRec> chs(static_cast<size_t>(o.meg) + o.ref_meg + o.eeg + o.eog + o.emg +
                                 o.ecg + o.misc + o.stim);
  std::memset(chs.data(), 0, chs.size() * sizeof(fiffChInfoRec));
  size_t s = 0;
  for (int k = 0; k < o.meg; k++) make_meg(&chs[s++], k, o.meg, o.realistic_meg);
  for (int k = 0; k < o.ref_meg; k++) make_ref(&chs[s++], k, o.ref_meg);
  for (int k = 0; k < o.eeg; k++) make_eeg(&chs[s++], k, o.eeg);
  // EOG about 100 uV, EMG some 20 uV, ECG about 1 mV, misc up to 0.1 V.
  for (int k = 0; k < o.eog; k++)
    make_electrode(&chs[s++], k, FIFFV_EOG_CH, 5.0e-7f, "EOG %03d");
  for (int k = 0; k < o.emg; k++)
    make_electrode(&chs[s++], k, FIFFV_EMG_CH, 5.0e-8f, "EMG %03d");
  for (int k = 0; k < o.ecg; k++)
    make_electrode(&chs[s++], k, FIFFV_ECG_CH, 2.0e-6f, "ECG %03d");
  for (int k = 0; k < o.misc; k++)
    make_electrode(&chs[s++], k, FIFFV_MISC_CH, 1.0e-4f, "MISC %03d");
  for (int k = 0; k < o.stim; k++) make_stim(&chs[s++], k, o.trigger_name);
  for (size_t k = 0; k < chs.size(); k++) chs[k].scanNo = static_cast<int>(k + 1);
  return chs;
}

fiffCoordTransRec make_sample_trans() {
  fiffCoordTransRec t;
  std::memset(&t, 0, sizeof(t));
  t.from = FIFFV_COORD_DEVICE;
  t.to = FIFFV_COORD_HEAD;
  // Rotation about z by a, then about x by b: a head slightly turned and
  // tilted in the helmet.
  const double a = 4.0 * std::numbers::pi / 180.0, b = -7.0 * std::numbers::pi / 180.0;
  double rz[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
  double rx[3][3] = {{1, 0, 0}, {0, std::cos(b), -std::sin(b)}, {0, std::sin(b), std::cos(b)}};
  double r[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      r[i][j] = 0;
      for (int k = 0; k < 3; k++) r[i][j] += rx[i][k] * rz[k][j];
    }
  const double move[3] = {0.0021, -0.0114, 0.0436};
  for (int i = 0; i < 3; i++) {
    t.move[i] = static_cast<float>(move[i]);
    double inv = 0;
    for (int j = 0; j < 3; j++) {
      t.rot[i][j] = static_cast<float>(r[i][j]);
      t.invrot[i][j] = static_cast<float>(r[j][i]);
      inv -= r[j][i] * move[j];
    }
    t.invmove[i] = static_cast<float>(inv);
  }
  return t;
}
