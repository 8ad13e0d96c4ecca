/*
 * The FIFF format as the library sees it: type codes, value constants, the
 * byte layout of every file record, and the in-memory tag, file and block-tree
 * records. A FIFF file is big-endian; every record here is in host order once
 * read. Record sizes are exact and checked at compile time.
 *
 * Plain C; usable from C and C++.
 */
#ifndef FIFF_TYPES_H
#define FIFF_TYPES_H

#include <stdint.h>
#include <stdio.h>

#include "fiff_kinds.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t fiff_int_t;
typedef int16_t fiff_short_t;
typedef float fiff_float_t;
typedef double fiff_double_t;
typedef char fiff_char_t;
typedef int64_t fiff_long_t;
typedef void *fiff_data_t;

/* ---- Type codes ------------------------------------------------------- */

#define FIFFT_VOID 0
#define FIFFT_SHORT 2
#define FIFFT_INT 3
#define FIFFT_FLOAT 4
#define FIFFT_DOUBLE 5
#define FIFFT_INT_B 6
#define FIFFT_SHORT_B 7
#define FIFFT_INT_C 8
#define FIFFT_LONG_B 9
#define FIFFT_STRING 10
#define FIFFT_LONG 11
#define FIFFT_SAMPLE16 16
#define FIFFT_COMPLEX_FLOAT 20
#define FIFFT_DOUBLE_COMPLEX 21
#define FIFFT_SHORT_BLOCK 23
#define FIFFT_CH_INFO_STRUCT 30
#define FIFFT_ID_STRUCT 31
#define FIFFT_DIR_ENTRY_STRUCT 32
#define FIFFT_DIG_POINT_STRUCT 33
#define FIFFT_CH_POS_STRUCT 34
#define FIFFT_COORD_TRANS_STRUCT 35
#define FIFFT_DATA_REF_STRUCT 38

/* A type code is fundamental part | matrix coding | base type. */
#define FIFFT_FUNDAMENTAL_MASK ((fiff_int_t)0xff000000u)
#define FIFFT_MATRIX_CODING_MASK 0x00ff0000
#define FIFFT_BASE_MASK 0x00000fff
#define FIFFT_MATRIX 0x40000000
#define FIFFT_MATRIX_DENSE 0x00000000
#define FIFFT_MATRIX_CCS 0x00100000
#define FIFFT_MATRIX_RCS 0x00200000

/* ---- Values ----------------------------------------------------------- */

/* The next field of a tag header. */
#define FIFFV_NEXT_SEQ 0
#define FIFFV_NEXT_NONE (-1)

/* Byte-order codes. */
#define FIFFV_NATIVE_ENDIAN 0
#define FIFFV_LITTLE_ENDIAN 1
#define FIFFV_BIG_ENDIAN 2

/* Coordinate frames. */
#define FIFFV_COORD_UNKNOWN 0
#define FIFFV_COORD_DEVICE 1
#define FIFFV_COORD_ISOTRAK 2
#define FIFFV_COORD_HPI 3
#define FIFFV_COORD_HEAD 4
#define FIFFV_COORD_MRI 5
#define FIFFV_COORD_MRI_SLICE 6
#define FIFFV_COORD_MRI_DISPLAY 7
#define FIFFV_COORD_CTF_DEVICE 1001
#define FIFFV_COORD_CTF_HEAD 1004
#define FIFFV_COORD_MRI_VOXEL 2001
#define FIFFV_COORD_RAS 2002
#define FIFFV_COORD_MNI_TAL 2003
#define FIFFV_COORD_TAL_GTZ 2004
#define FIFFV_COORD_TAL_LTZ 2005

/* Channel kinds. */
#define FIFFV_MEG_CH 1
#define FIFFV_EEG_CH 2
#define FIFFV_STIM_CH 3
#define FIFFV_EOG_CH 202
#define FIFFV_MEG_COMP_CH 301
#define FIFFV_EMG_CH 302
#define FIFFV_ECG_CH 402
#define FIFFV_MISC_CH 502

/* Coil types assigned when old channel records are expanded. */
#define FIFFV_COIL_NONE 0
#define FIFFV_COIL_EEG 1
#define FIFFV_COIL_OLD_MEG 2

/* Units (the unit table of fiff_explain lists them all). */
#define FIFF_UNIT_V 107
#define FIFF_UNIT_T 112
#define FIFF_UNIT_T_M 201

/* Version of identifiers made by this library: 1.3. */
#define FIFFC_VERSION 0x00010003

/* ---- File records ----------------------------------------------------- */

typedef struct _fiffTimeRec {
  fiff_int_t secs;  /* seconds since 1970-01-01 */
  fiff_int_t usecs; /* microseconds */
} fiffTimeRec, *fiffTime;

typedef struct _fiffIdRec {
  fiff_int_t version;   /* major << 16 | minor */
  fiff_int_t machid[2]; /* hardware address of the machine */
  fiffTimeRec time;     /* when the identifier was made */
} fiffIdRec, *fiffId;

typedef struct _fiffDirEntryRec {
  fiff_int_t kind; /* -1 in the terminating entry, as are the others */
  fiff_int_t type;
  fiff_int_t size;
  fiff_int_t pos; /* position of the tag header in the file */
} fiffDirEntryRec, *fiffDirEntry;

typedef struct _fiffChPosRec {
  fiff_int_t coil_type;
  fiff_float_t r0[3];
  fiff_float_t ex[3];
  fiff_float_t ey[3];
  fiff_float_t ez[3];
} fiffChPosRec, *fiffChPos, fiff_ch_pos_t;

typedef struct _fiffChInfoRec {
  fiff_int_t scanNo; /* 1-based place in the data buffers */
  fiff_int_t logNo;
  fiff_int_t kind;
  fiff_float_t range;
  fiff_float_t cal;
  fiffChPosRec chpos;
  fiff_int_t unit;
  fiff_int_t unit_mul;
  /* A file may fill all 16 bytes without a NUL. A record taken through the
   * checked reader (fiff_tag_get_ch_info, and so every record of a loaded
   * raw data description) always holds a terminated name: its last byte is
   * set to NUL when the file gave none. The tag's own data keep the file's
   * bytes. */
  char ch_name[16];
} fiffChInfoRec, *fiffChInfo, fiff_ch_info_t;

/* Size of the older channel record that readers expand. */
#define FIFF_OLD_CH_INFO_SIZE 56

typedef struct _fiffDigPointRec {
  fiff_int_t kind;
  fiff_int_t ident;
  fiff_float_t r[3];
} fiffDigPointRec, *fiffDigPoint;

typedef struct _fiffCoordTransRec {
  fiff_int_t from;
  fiff_int_t to;
  fiff_float_t rot[3][3];
  fiff_float_t move[3];
  fiff_float_t invrot[3][3];
  fiff_float_t invmove[3];
} fiffCoordTransRec, *fiffCoordTrans;

typedef struct _fiff_data_ref {
  fiff_int_t type;
  fiff_int_t endian;
  fiff_long_t size;
  fiff_long_t offset;
} fiffDataRefRec, *fiffDataRef;

/* ---- In-memory records ------------------------------------------------ */

/* One tag in host form. The owner of the record owns data, which readers grow
 * in place (a null data makes them allocate). String data carries a NUL
 * behind its size bytes. */
typedef struct _fiffTagRec {
  fiff_int_t kind;
  fiff_int_t type;
  fiff_int_t size;
  fiff_int_t next;
  fiff_data_t data;
} fiffTagRec, *fiffTag;

/* A node of the block tree: one per block, plus the root of the file. */
typedef struct _fiffDirNode {
  int type;              /* block kind; FIFFB_ROOT for the root */
  fiffId id;             /* owned; null when the block has none */
  fiffDirEntry dir;      /* owned: the entries lying directly in the block */
  int nent;              /* entries in dir */
  fiffDirEntry dir_tree; /* not owned: the node's start entry in the file */
  int nent_tree;         /* entries spanned, start and end included */
  struct _fiffDirNode *parent;
  struct _fiffDirNode **children; /* owned array */
  int nchild;
} fiffDirNodeRec, *fiffDirNode;

/* An open FIFF file. Released with fiff_close. */
typedef struct _fiffFileRec {
  char *file_name;    /* owned copy of the name given to the open */
  FILE *fd;           /* the open stream */
  fiffId id;          /* owned: the data of the FIFF_FILE_ID tag */
  fiffDirEntry dir;   /* owned: nent entries, the last one terminating */
  int nent;
  fiffDirNode dirtree; /* owned: root of the block tree */
  char *ext_file_name; /* owned; null unless set */
  FILE *ext_fd;        /* closed on close; null unless set */
} fiffFileRec, *fiffFile;

#ifdef __cplusplus
}
#endif

/* The file layout fixes these sizes; any padding would corrupt every read. */
#ifdef __cplusplus
#define FIFF_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define FIFF_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
FIFF_STATIC_ASSERT(sizeof(fiffTimeRec) == 8, "fiffTimeRec is 8 bytes");
FIFF_STATIC_ASSERT(sizeof(fiffIdRec) == 20, "fiffIdRec is 20 bytes");
FIFF_STATIC_ASSERT(sizeof(fiffDirEntryRec) == 16, "fiffDirEntryRec is 16 bytes");
FIFF_STATIC_ASSERT(sizeof(fiffChPosRec) == 52, "fiffChPosRec is 52 bytes");
FIFF_STATIC_ASSERT(sizeof(fiffChInfoRec) == 96, "fiffChInfoRec is 96 bytes");
FIFF_STATIC_ASSERT(sizeof(fiffDigPointRec) == 20, "fiffDigPointRec is 20 bytes");
FIFF_STATIC_ASSERT(sizeof(fiffCoordTransRec) == 104, "fiffCoordTransRec is 104 bytes");
FIFF_STATIC_ASSERT(sizeof(struct _fiff_data_ref) == 24, "fiffDataRef record is 24 bytes");

#endif
