#include "qav/qav_coord_transforms.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/handles.h"
#include "err/errors.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_open.h"
#include "fiff/fiff_tag_view.h"
#include "fiff/fiff_trans.h"

namespace {

using fiff::OwnedTag;
using base::StdioPtr;
using fiff::TagView;

struct frameNameRec {
  int frame;
  const char *name;
};

// Searched in this order; the last entry ends the table and names every
// code that is not listed.
const frameNameRec frames[] = {
    {FIFFV_COORD_UNKNOWN, "unknown"},
    {FIFFV_COORD_DEVICE, "MEG device"},
    {FIFFV_COORD_ISOTRAK, "isotrak"},
    {FIFFV_COORD_HPI, "hpi"},
    {FIFFV_COORD_HEAD, "head"},
    {FIFFV_COORD_MRI, "MRI (surface RAS)"},
    {FIFFV_COORD_MRI_VOXEL, "MRI voxel"},
    {FIFFV_COORD_MRI_SLICE, "MRI slice"},
    {FIFFV_COORD_MRI_DISPLAY, "MRI display"},
    {FIFFV_COORD_CTF_DEVICE, "CTF MEG device"},
    {FIFFV_COORD_CTF_HEAD, "CTF/4D/KIT head"},
    {FIFFV_COORD_RAS, "RAS (non-zero origin)"},
    {FIFFV_COORD_MNI_TAL, "MNI Talairach"},
    {FIFFV_COORD_TAL_GTZ, "Talairach (MNI z > 0)"},
    {FIFFV_COORD_TAL_LTZ, "Talairach (MNI z < 0)"},
    {-1, "unknown"},
};

const char *const kCannotRead = "Cannot read the coordinate transformation";

// ---- Printing ---------------------------------------------------------------

void print_frames(FILE *log, int from, int to) {
  std::fprintf(log, "%s -> ", qav_coord_frame_name(from));
  std::fprintf(log, "%s\n", qav_coord_frame_name(to));
}

// v as printf's "% W.Pf" writes it in the C locale, whatever locale the
// program set: a blank or a minus sign, the digits with a point, padded on
// the left to width characters. Files written in one locale are read in
// another.
std::string c_fixed(double v, size_t width, int precision) {
  char digits[400];  // the largest double has 309 digits before the point
  const std::to_chars_result r =
      std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, precision);
  std::string text(digits, r.ec == std::errc() ? r.ptr : digits);
  if (text.empty() || text[0] != '-') text.insert(0, 1, ' ');
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// The rows of the 4 x 4 form, the translation in millimetres; unit is " mm"
// on the screen and nothing in a file. The screen shows what a file holds.
void print_rows(FILE *out, const float rot[3][3], const float move[3], const char *unit) {
  // "\t% 8.6f % 8.6f % 8.6f<gap>% 7.2f<unit>\n"
  auto print_row = [out](double a, double b, double c, const char *gap, double last,
                         const char *tail) {
    std::string line(1, '\t');
    line.append(c_fixed(a, 8, 6)).append(1, ' ').append(c_fixed(b, 8, 6)).append(1, ' ');
    line.append(c_fixed(c, 8, 6)).append(gap).append(c_fixed(last, 7, 2)).append(tail);
    line.append(1, '\n');
    std::fputs(line.c_str(), out);
  };
  for (int i = 0; i < 3; i++) {
    const float mm = move[i] * 1000.0f;  // formed in single precision
    print_row(rot[i][0], rot[i][1], rot[i][2], "\t", mm, unit);
  }
  print_row(0.0, 0.0, 0.0, "  ", 1.0, "");
}

void print_forward(FILE *log, const char *label, fiffCoordTrans t) {
  std::fputs(label != nullptr && *label != '\0' ? label : "Coordinate transformation: ", log);
  print_frames(log, t->from, t->to);
  print_rows(log, t->rot, t->move, " mm");
}

// ---- The transform text file ------------------------------------------------

// A word holds at most this many characters; the words of a transform file
// are numbers, and a longer one is refused rather than cut.
constexpr size_t kMaxWord = 999;

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The next word of the stream in *word: white space and comments before it
// are skipped; a word in double quotes runs to the closing quote (not
// stored) and may hold anything else; any other word runs to the next white
// space character, which is consumed. False at the end of the stream and
// for a word longer than kMaxWord.
bool next_word(FILE *in, std::string *word) {
  int c;
  for (;;) {
    c = std::getc(in);
    if (c == EOF) return false;
    if (is_blank(c)) continue;
    if (c != '#') break;
    do c = std::getc(in);
    while (c != EOF && c != '\n' && c != '\r');
    if (c == EOF) return false;
  }
  word->clear();
  const bool quoted = c == '"';
  if (!quoted) word->push_back(static_cast<char>(c));
  while ((c = std::getc(in)) != EOF && (quoted ? c != '"' : !is_blank(c))) {
    if (word->size() == kMaxWord) return false;
    word->push_back(static_cast<char>(c));
  }
  return true;
}

// The C locale, for numbers in the one form whatever locale the program
// set (the program's own locale is never changed). Made once, kept for the
// life of the process.
locale_t c_locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// The next word as a number, as "%g" reads it in the C locale from the
// word's beginning, the rest ignored.
bool next_number(FILE *in, std::string *word, float *value) {
  if (!next_word(in, word) || c_locale() == nullptr) return false;
  char *end = nullptr;
  const float v = strtof_l(word->c_str(), &end, c_locale());
  if (end == word->c_str()) return false;
  *value = v;
  return true;
}

// ---- Finding a record among tags --------------------------------------------

// The first FIFF_TRANSFORM among the entries that fits, as stored or
// inverted. Null with *failed false when none fits, with *failed true when
// a tag could not be read (the message is set).
fiffCoordTrans find_transform(FILE *fd, const fiffDirEntryRec *dir, int nent, int from, int to,
                              bool *failed) {
  *failed = true;
  OwnedTag tag;
  for (int k = 0; k < nent; k++) {
    const fiffDirEntryRec &e = dir[k];
    if (e.kind != FIFF_TRANSFORM) continue;
    if (fiff_read_this_tag(fd, e.pos, &tag) == -1) return nullptr;
    fiffCoordTransRec t;
    if (!TagView::host(&tag, e.pos).read(0, &t)) return nullptr;
    // The buffer holds the whole record: it is handed out as it stands.
    if (t.from == from && t.to == to) return static_cast<fiffCoordTrans>(tag.release_data());
    if (t.from == to && t.to == from) return fiff_invert_transform(&t);
  }
  *failed = false;
  return nullptr;
}

}  // namespace

const char *qav_coord_frame_name(int frame) {
  const frameNameRec *f = frames;
  while (f->frame != -1 && f->frame != frame) f++;
  return f->name;
}

void qav_print_coord_transform_label(FILE *log, const char *label, fiffCoordTrans t) {
  if (log == nullptr || t == nullptr) return;
  print_forward(log, label, t);
}

void qav_print_coord_transform(FILE *log, fiffCoordTrans t) {
  qav_print_coord_transform_label(log, nullptr, t);
}

void qav_print_coord_transform_label_both(FILE *log, const char *label, fiffCoordTrans t) {
  if (log == nullptr || t == nullptr) return;
  print_forward(log, label, t);
  print_frames(log, t->to, t->from);
  print_rows(log, t->invrot, t->invmove, " mm");
}

void qav_print_coord_transform_both(FILE *log, fiffCoordTrans t) {
  qav_print_coord_transform_label_both(log, nullptr, t);
}

fiffCoordTrans qav_read_transform_ascii(const char *name, int from, int to) {
  StdioPtr in(std::fopen(name, "r"));
  if (!in) {
    err_set_sys_error(name);
    return nullptr;
  }
  float rot[3][3], move[3], last_row;
  std::string word;
  for (int k = 0; k < 3; k++) {
    if (!next_number(in.get(), &word, &rot[k][0]) || !next_number(in.get(), &word, &rot[k][1]) ||
        !next_number(in.get(), &word, &rot[k][2]) || !next_number(in.get(), &word, &move[k])) {
      err_set_error(kCannotRead);
      return nullptr;
    }
  }
  for (int k = 0; k < 4; k++) {
    if (!next_number(in.get(), &word, &last_row)) {
      err_set_error(kCannotRead);
      return nullptr;
    }
  }
  in.reset();
  for (int k = 0; k < 3; k++) move[k] = move[k] / 1000.0f;  // millimetres to metres
  return fiff_make_transform(from, to, rot, move);
}

fiffCoordTrans qav_read_GDhead2mri_transform(const char *name) {
  return qav_read_transform_ascii(name, FIFFV_COORD_HEAD, FIFFV_COORD_MRI);
}

int qav_write_transform_ascii(const char *name, fiffCoordTrans t) {
  FILE *out = std::fopen(name, "w");
  if (out == nullptr) {
    err_set_sys_error(name);
    return -1;
  }
  print_rows(out, t->rot, t->move, "");
  // A full disk shows when the text is flushed, at the latest on closing.
  int failure = std::fflush(out) != 0 || std::ferror(out) ? errno : 0;
  if (std::fclose(out) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    errno = failure;
    err_set_sys_error(name);
    return -1;
  }
  return 0;
}

fiffCoordTrans qav_identity_transform(int from, int to) {
  float rot[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  const float move[3] = {0.0f, 0.0f, 0.0f};
  return fiff_make_transform(from, to, rot, move);
}

fiffCoordTrans qav_quaternion_to_trans(int from, int to, const float *q, const float *move) {
  const float a = q[0], b = q[1], c = q[2], d = q[3];
  float rot[3][3] = {
      {a * a + b * b - c * c - d * d, 2.0f * (b * c - a * d), 2.0f * (b * d + a * c)},
      {2.0f * (b * c + a * d), a * a - b * b + c * c - d * d, 2.0f * (c * d - a * b)},
      {2.0f * (b * d - a * c), 2.0f * (c * d + a * b), a * a - b * b - c * c + d * d},
  };
  return fiff_make_transform(from, to, rot, move);
}

fiffCoordTrans qav_read_transform_from_node(fiffFile in, fiffDirNode node, int from, int to) {
  bool failed;
  fiffCoordTrans t = find_transform(in->fd, node->dir, node->nent, from, to, &failed);
  if (t == nullptr && !failed) err_set_error("No suitable coordinate transformation found");
  return t;
}

fiffCoordTrans qav_read_transform(const char *name, int from, int to) {
  fiff::FiffFilePtr in(fiff_open(name));
  if (!in) return nullptr;
  bool failed;
  fiffCoordTrans t = find_transform(in->fd, in->dir, in->nent, from, to, &failed);
  if (t == nullptr && !failed)
    err_printf_set_error("No suitable coordinate transformation found in %s.", name);
  return t;
}

fiffCoordTrans qav_read_mri_transform(const char *name) {
  return qav_read_transform(name, FIFFV_COORD_MRI, FIFFV_COORD_HEAD);
}

fiffCoordTrans qav_read_meas_transform(const char *name) {
  return qav_read_transform(name, FIFFV_COORD_DEVICE, FIFFV_COORD_HEAD);
}
