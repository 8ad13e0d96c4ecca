/*
 * Splitting a FIFF type code into its three parts. Each result is unshifted:
 * fiff_type_fundamental(0x40000004) is FIFFT_MATRIX. Pure functions: any
 * calls may run at once.
 */
#ifndef FIFF_TYPE_SPEC_H
#define FIFF_TYPE_SPEC_H

#include "fiff_types.h"

#ifdef __cplusplus
extern "C" {
#endif

fiff_int_t fiff_type_fundamental(fiff_int_t type);   /* type & 0xff000000 */
fiff_int_t fiff_type_matrix_coding(fiff_int_t type); /* type & 0x00ff0000 */
fiff_int_t fiff_type_base(fiff_int_t type);          /* type & 0x00000fff */

#ifdef __cplusplus
}
#endif
#endif
