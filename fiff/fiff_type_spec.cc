/*
 * Each function keeps one part of a type code by masking; only the fundamental part can be
 * negative.
 */
#include "fiff_type_spec.h"

fiff_int_t fiff_type_fundamental(fiff_int_t type) { return type & FIFFT_FUNDAMENTAL_MASK; }

fiff_int_t fiff_type_matrix_coding(fiff_int_t type) { return type & FIFFT_MATRIX_CODING_MASK; }

fiff_int_t fiff_type_base(fiff_int_t type) { return type & FIFFT_BASE_MASK; }
