/* The FIFF library: everything a reader or writer of FIFF files calls. Its
 * functions may be called from several threads at once on different files,
 * streams and records (each header says what it shares); the error store
 * keeps one message per thread. */
#ifndef FIFF_H
#define FIFF_H

#include "fiff_types.h"
#include "fiff_type_spec.h"
#include "fiff_explain.h"
#include "fiff_compat.h"
#include "fiff_id.h"
#include "fiff_io.h"
#include "fiff_writes.h"
#include "fiff_dir_tree.h"
#include "fiff_open.h"
#include "fiff_insert.h"
#include "fiff_tag_data.h"
#include "fiff_matrix.h"
#include "fiff_sparse.h"
#include "fiff_trans.h"

#endif
