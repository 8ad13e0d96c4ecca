/*
 * The converter's whole run as a function: options, banner, loading, picking
 * and writing. Returns the exit status (0 success, 1 any failure) instead of
 * ending the process, and releases everything it allocated, so that tests and
 * fuzz harnesses can call it repeatedly. Nothing throws out of it: memory
 * running out is a failure with its message, like any other.
 */
#ifndef QAV_RAW2MAT_QAV_RAW2MAT_H
#define QAV_RAW2MAT_QAV_RAW2MAT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QAV_RAW2MAT_VERSION "2.4"

/* argv[0] is the program name as typed. max_matrix_bytes caps the data matrix
 * (0: no cap); the command line does not expose it. argv is not changed. */
int qav_raw2mat_run(int argc, char **argv, uint64_t max_matrix_bytes);

#ifdef __cplusplus
}
#endif
#endif
