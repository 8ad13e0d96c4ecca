/*
 * Turns numeric FIFF codes into short texts: tag kinds, block kinds, and units with their decimal
 * prefixes. Four constant tables map a code to its text, and the public functions share one linear
 * lookup, differing in the table and in what they do on a miss: the printing functions write a
 * message, the getters hand back a fixed word, and the unit function falls back to "arb". The
 * state that changes between calls is the unit function's result buffer, of which each thread has
 * its own.
 */
#include "fiff_explain.h"

#include <cstdio>
#include <cstring>

#include "fiff_types.h"

namespace {

// One table row. The text is null only in the closing row; an empty text, as for multiplier 0, is
// an ordinary entry.
struct _fiffExp {
  int kind;
  const char *text;
};

// Tag-kind texts are blank-filled to 15 characters (two are shorter), block
// texts to 14, so that a printed tree lines up. Lookups take the first match.
const _fiffExp exp_tags[] = {
    {FIFF_FILE_ID, "file ID        "},
    {FIFF_DIR_POINTER, "dir pointer    "},
    {FIFF_DIRECTORY, "directory      "},
    {FIFF_BLOCK_ID, "block ID       "},
    {FIFF_BLOCK_START, "{              "},
    {FIFF_BLOCK_END, "}              "},
    {FIFF_FREE_LIST, "free list      "},
    {FIFF_FREE_BLOCK, "free block     "},
    {FIFF_NOP, "NOP            "},
    {FIFF_PARENT_FID, "parent FID     "},
    {FIFF_PARENT_BID, "parent BID     "},
    {FIFF_BLOCK_NAME, "block name     "},
    {FIFF_NCHAN, "nchan          "},
    {FIFF_SFREQ, "sfreq          "},
    {FIFF_PACKING, "packing        "},
    {FIFF_CH_INFO, "channel        "},
    {FIFF_DATE, "date           "},
    {FIFF_SUBJECT, "subject        "},
    {FIFF_COMMENT, "comment        "},
    {FIFF_EVENT_COMMENT, "event comment  "},
    {FIFF_NAVE, "nave           "},
    {FIFF_FIRSTSAMP, "firstsamp      "},
    {FIFF_LASTSAMP, "lastsamp       "},
    {FIFF_NSAMP, "nsamp          "},
    {FIFF_TIME_MINIMUM, "time minimum   "},
    {FIFF_ASPECT_TYPE, "aspect type    "},
    {FIFF_REF_EVENT, "ref. event     "},
    {FIFF_SCIENTIST, "scientist      "},
    {FIFF_DIG_POINT, "dig. point     "},
    {FIFF_DIG_STRING, "dig. string    "},
    {FIFF_CHANNEL_POS, "channel pos    "},
    {FIFF_CHANNEL_CALS, "channel cals   "},
    {FIFF_REQ_EVENT, "req. event     "},
    {FIFF_REQ_LIMIT, "req. limit     "},
    {FIFF_LOWPASS, "lowpass        "},
    {FIFF_HIGHPASS, "highpass       "},
    {FIFF_BAD_CHS, "bad chs        "},
    {FIFF_ARTEFACTS, "artefacts      "},
    {FIFF_TRANSFORM, "transform      "},
    {FIFF_SUBAVE_SIZE, "subave size    "},
    {FIFF_SUBAVE_FIRST, "subave first   "},
    {FIFF_BLOCK_NAME_ALT, "block name     "},
    {FIFF_HPI_BAD_CHS, "HPI bad chs    "},
    {FIFF_HPI_COR_COEF, "HPI cor coef   "},
    {FIFF_HPI_SLOPES, "HPI slopes     "},
    {FIFF_HPI_NO_COILS, "HPI # coils    "},
    {FIFF_HPI_MOMENTS, "HPI moments    "},
    {FIFF_HPI_G_VALUES, "HPI g-values   "},
    {FIFF_HPI_FIT_ACCEPT, "HPI fit accept "},
    {FIFF_HPI_G_LIMIT, "HPI g limit    "},
    {FIFF_HPI_DIST_LIMIT, "HPI dist limit "},
    {FIFF_HPI_COIL_NO, "HPI coil no"},
    {FIFF_DATA_BUFFER, "data buffer    "},
    {FIFF_DATA_SKIP, "data skip      "},
    {FIFF_EPOCH, "epoch          "},
    {FIFF_SUBJECT_ID, "subject id     "},
    {FIFF_FIRST_NAME, "first name     "},
    {FIFF_MIDDLE_NAME, "middle name    "},
    {FIFF_LAST_NAME, "last name      "},
    {FIFF_BIRTHDAY, "birthday       "},
    {FIFF_SEX, "sex            "},
    {FIFF_HANDEDNESS, "handedness     "},
    {FIFF_WEIGHT, "weight         "},
    {FIFF_HEIGHT, "height         "},
    {FIFF_SUBJECT_COMMENT, "comment        "},
    {FIFF_PROJECT_ID, "project id     "},
    {FIFF_PROJ_NAME, "proj. name     "},
    {FIFF_PROJECT_AIM, "project aim    "},
    {FIFF_PROJ_PERS, "proj. pers.    "},
    {FIFF_PROJ_COMM, "proj. comm.    "},
    {FIFF_EVENT_CHANNELS, "event ch #'s   "},
    {FIFF_EVENT_LIST, "event list"},
    {FIFF_MRI_SOURCE, "MRI source     "},
    {FIFF_MRI_SRC_FMT, "MRI src fmt    "},
    {FIFF_PIXEL_TYPE, "pixel type     "},
    {FIFF_PIXEL_OFFSET, "pixel offset   "},
    {FIFF_PIXEL_SCALE, "pixel scale    "},
    {FIFF_PIXEL_DATA, "pixel data     "},
    {FIFF_OVERLAY_DATA, "overlay data   "},
    {FIFF_OVERLAY_TYPE, "overlay type   "},
    {FIFF_MRI_ORIG_SOURCE, "MRI orig source"},
    {FIFF_MRI_ORIG_FORMAT, "MRI orig format"},
    {FIFF_MRI_OPIXEL_TYPE, "MRI opixel type"},
    {FIFF_MRI_OPIXEL_OFFS, "MRI opixel offs"},
    {FIFF_PIXEL_WIDTH, "pixel width    "},
    {FIFF_REAL_WIDTH, "real width     "},
    {FIFF_PIXEL_HEIGHT, "pixel height   "},
    {FIFF_REAL_HEIGHT, "real height    "},
    {FIFF_PIXEL_DEPTH, "pixel depth    "},
    {FIFF_REAL_DEPTH, "real depth     "},
    {FIFF_SLICE_THICKNESS, "slice thickness"},
    {FIFF_SPHERE_ORIG, "sphere orig.   "},
    {FIFF_SPHERE_COORD_FR, "sphere coord fr"},
    {FIFF_SPHERE_LAYERS, "sphere layers  "},
    {FIFF_SURFACE_ID, "surface id     "},
    {FIFF_SURFACE_NAME, "surface name   "},
    {FIFF_SURF_NNODE, "surf.  nnode   "},
    {FIFF_SURFACE_NTRI, "surface ntri   "},
    {FIFF_SURF_NODES, "surf.  nodes   "},
    {FIFF_SURF_TRIANG, "surf. triang   "},
    {FIFF_SURF_NORMALS, "surf. normals  "},
    {FIFF_SURF_CURV_VEC, "surf. curv. vec"},
    {FIFF_SURF_CURV_VAL, "surf. curv. val"},
    {FIFF_BEM_METHOD, "BEM method     "},
    {FIFF_BEM_POT_SOL, "BEM pot. sol.  "},
    {FIFF_SOURCE_DIPOLE, "source dipole  "},
    {FIFF_ZOLP_LEADPRO, "zolp leadpro   "},
    {FIFF_ZOLP_MAPPROD, "zolp mapprod   "},
    {FIFF_ZOLP_GMAPPRO, "zolp gmappro   "},
    {FIFF_ZOLP_VOLINT, "zolp volint    "},
    {FIFF_ZOLP_INTRAD, "zolp intrad    "},
    {FIFF_PROJ_ITEM_KIND, "proj item kind "},
    {FIFF_PROJ_ITEM_TIME, "proj item time "},
    {FIFF_PROJ_ITEM_IGN, "proj item ign  "},
    {FIFF_PROJ_NVEC, "proj nvec      "},
    {FIFF_PROJ_ITEM_VECT, "proj item vect "},
    {FIFF_COMMENT, "comment        "},
    {FIFF_PROJ_ITEM_CHS, "proj item chs  "},
    {FIFF_VOLUME_ID, "volume id      "},
    {FIFF_VOLUME_NAME, "volume name    "},
    {FIFF_VOLUME_UID, "volume uid     "},
    {FIFF_VOLUME_UNAME, "volume uname   "},
    {FIFF_VOL_URNAME, "vol.  urname   "},
    {FIFF_VOLUME_TYPE, "volume type    "},
    {FIFF_VOLUME_HOST, "volume host    "},
    {FIFF_VOLUME_MNTPT, "volume mntpt   "},
    {FIFF_VOL_BLOCKS, "vol.  blocks   "},
    {FIFF_VOL_ABLOCKS, "vol. ablocks   "},
    {FIFF_VOL_FBLOCKS, "vol. fblocks   "},
    {FIFF_VOLUME_BSIZE, "volume bsize   "},
    {FIFF_VOLUME_RROOT, "volume rroot   "},
    {FIFF_VOLUME_SROOT, "volume sroot   "},
    {FIFF_VOLUME_DIR, "volume dir     "},
    {FIFF_INDEX, "index          "},
    {FIFF_INDEX_KIND, "index kind     "},
    {FIFF_ACQ_PARS, "acq. pars.     "},
    {FIFF_ACQ_STIM_SEQ, "acq. stim seq. "},
    {-1, nullptr},
};

// Block kinds need a table of their own because their numbers overlap with tag kinds: 101 is the
// directory pointer as a tag, but measurement information as a block. A new row has to go before
// the closing one, where lookups stop.
const _fiffExp exp_blocks[] = {
    {FIFFB_ROOT, "root          "},
    {FIFFB_MEASUREMENT, "measurement   "},
    {FIFFB_MEAS_INFO, "meas. info    "},
    {FIFFB_RAW_DATA, "raw data      "},
    {FIFFB_PROC_DATA, "proc. data    "},
    {FIFFB_EVOKED_DATA, "evoked data   "},
    {FIFFB_DATA_ASPECT, "data aspect   "},
    {FIFFB_SUBJECT, "subject       "},
    {FIFFB_ISOTRAK, "isotrak       "},
    {FIFFB_HPI_MEAS, "HPI meas      "},
    {FIFFB_HPI_RESULT, "HPI result    "},
    {FIFFB_HPI_COIL, "HPI coil      "},
    {FIFFB_PROJECT, "project       "},
    {FIFFB_CONT_DATA, "cont. data    "},
    {FIFFB_ANYTHING, "anything      "},
    {FIFFB_EVENTS, "events        "},
    {FIFFB_ACQ_PARS, "acq. pars.    "},
    {FIFFB_MRI_DATA, "MRI data      "},
    {FIFFB_MRI_SET, "MRI set       "},
    {FIFFB_MRI_SLICE, "MRI slice     "},
    {FIFFB_MRI_SCENERY, "MRI scenery   "},
    {FIFFB_MRI_SCENE, "MRI scene     "},
    {FIFFB_SPHERE_MOD, "Sphere mod.   "},
    {FIFFB_BEM_DATA, "BEM data      "},
    {FIFFB_BEM_SURF, "BEM surf      "},
    {FIFFB_ZOLP_AUX, "zolp aux      "},
    {FIFFB_PROJECTION, "projection    "},
    {FIFFB_PROJ_ITEM, "proj. item    "},
    {FIFFB_VOLUME_INFO, "volume info   "},
    {FIFFB_INDEX, "index         "},
    {-1, nullptr},
};

// Codes 106 and 114 both give "C", so a text cannot be turned back into its code. Nothing is
// blank-filled here, since the text is joined directly to a prefix.
const _fiffExp exp_units[] = {
    {1, "m"},    {2, "kg"},   {3, "s"},   {4, "A"},    {5, "K"},   {6, "mol"}, {7, "rad"},
    {8, "sr"},   {101, "Hz"}, {102, "N"}, {103, "Pa"}, {104, "J"}, {105, "W"}, {106, "C"},
    {107, "V"},  {108, "F"},  {109, "ohm"}, {110, "S"}, {111, "Wb"}, {112, "T"}, {113, "H"},
    {114, "C"},  {115, "lm"}, {116, "lx"}, {201, "T/m"}, {-1, nullptr},
};

// The code is the power of ten and the text its prefix: 3 gives "k", -15 gives "f". Zero is listed
// with an empty text, so a plain unit is looked up like any other.
const _fiffExp exp_muls[] = {
    {18, "E"}, {15, "P"}, {12, "T"}, {6, "M"},   {3, "k"},   {2, "h"},   {1, "da"},  {0, ""},
    {-1, "d"}, {-2, "c"}, {-3, "m"}, {-6, "u"},  {-9, "n"},  {-12, "p"}, {-15, "f"}, {-18, "a"},
    {-1, nullptr},
};

// Tables end at the pair with a null text (the multiplier table has a real
// code -1, so the code alone cannot end it).
const char *lookup(const _fiffExp *table, int kind) {
  // The end is tested before the code is compared, so -1 finds "d" in the multiplier table, while
  // in the unit table it reaches the closing row and gives null.
  for (const _fiffExp *e = table; e->text != nullptr; e++)
    if (e->kind == kind) return e->text;
  // Null means that the code is not listed. Callers must test for null and not for an empty text,
  // which is a valid find.
  return nullptr;
}

// Neither form ends with a newline, and the filling blanks are printed too: block kind 101 comes
// out as "101 = meas. info" and four blanks. A code that is not listed is reported on standard
// output as well, with no error returned.
void explain(const _fiffExp *table, int kind) {
  const char *text = lookup(table, kind);
  if (text != nullptr)
    std::printf("%d = %s", kind, text);
  else
    std::printf("Cannot explain: %d", kind);
}

// Both getters hand out this one array, in all threads, so callers must treat it as read-only: a
// change would show up in every later miss.
char unknown_text[] = "unknown";
// The result of fiff_explain_unit, one per thread.
thread_local char units[100];

}  // namespace

void fiff_explain(int kind) { explain(exp_tags, kind); }

void fiff_explain_block(int kind) { explain(exp_blocks, kind); }

// The result is never null and has static storage, so the caller must not free it. Listed texts
// keep their filling blanks, and a comparison with a bare "nchan" therefore fails.
char *fiff_get_tag_explanation(int kind) {
  const char *text = lookup(exp_tags, kind);
  // The cast drops const only to fit the return type. The texts are string literals, and writing
  // to one is undefined behaviour.
  return text ? const_cast<char *>(text) : unknown_text;
}

// Follows the same rules as the getter for tags, with texts 14 characters wide. The fallback
// "unknown" has seven characters and no filling, so it does not keep a column aligned by itself.
char *fiff_get_block_explanation(int kind) {
  const char *text = lookup(exp_blocks, kind);
  return text ? const_cast<char *>(text) : unknown_text;
}

// Joins prefix and unit: unit 112 with multiplier -15 gives "fT", unit 201 with 0 gives "T/m". The
// result stays in the calling thread's buffer until that thread's next call, so a caller needing
// two results at once, say in one printf, has to copy the first.
char *fiff_explain_unit(int unit, int mul) {
  // A multiplier that is not listed writes no prefix below, and the unit then stands alone.
  // Without this reset it would be appended to the text left by the previous call.
  units[0] = '\0';
  if (const char *prefix = lookup(exp_muls, mul)) std::snprintf(units, sizeof(units), "%s", prefix);
  const char *text = lookup(exp_units, unit);
  // An unlisted unit replaces the whole text, so a prefix already written does not end up in front
  // of "arb".
  if (text == nullptr) {
    std::snprintf(units, sizeof(units), "arb");
    return units;
  }
  // strncat writes its terminator beyond the count it is given, hence the - 1: after "f" at most
  // 98 characters may follow. The longest pairs in the tables, such as "da" with "mol", take five.
  std::strncat(units, text, sizeof(units) - std::strlen(units) - 1);
  return units;
}
