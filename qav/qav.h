/* The measurement-data library. Its functions may be called from several
 * threads at once on different files and records (each header says what it
 * shares); the error store keeps one message per thread. */
#ifndef QAV_H
#define QAV_H

#include "qav_kinds.h"
#include "qav_misc.h"
#include "qav_version.h"
#include "qav_named_matrix.h"
#include "qav_sparse_matop.h"
#include "qav_process_bads.h"
#include "qav_raw_routines.h"
#include "qav_allocs.h"
#include "qav_prints.h"
#include "qav_coord_transforms.h"
#include "qav_read_forward_solution.h"

#endif
