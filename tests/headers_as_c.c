/* Every public header must compile as plain C. */
#include "err/errors.h"
#include "fiff/fiff.h"
#include "matfile/mat_file.h"
#include "qav/qav.h"
#include "qav_raw2mat/pick_save_raw_data.h"
#include "qav_raw2mat/qav_raw2mat.h"
#include "qav_raw2mat/raw_mat_output.h"

int headers_as_c_anchor(void) { return FIFFB_ROOT; }
