/*
 * Private to the converter (C++): the variable names of the output file, and
 * writing the variables into a file the caller opened itself, for the
 * picking step, which opens the output before the buffers are read so that
 * the data can go straight into it.
 */
#ifndef QAV_RAW2MAT_RAW_MAT_OUTPUT_IMPL_H
#define QAV_RAW2MAT_RAW_MAT_OUTPUT_IMPL_H

#include <string>

#include "matfile/mat_handles.h"
#include "qav_raw2mat/raw_mat_output.h"

/* Prefix used when the tag is null or empty. */
inline constexpr char QAV_DEFAULT_VARTAG[] = "QAV";

/* tag + "_" + name, with the default prefix for a null or empty tag. */
std::string get_tagged_name(const char *name, const char *tag);

/* The data variable of a file that the picking step opened itself, to write
 * the data straight into it while reading: already written, or failed. */
enum class StreamedData { kNone, kWritten, kFailed };

/* write_raw_file for a file already opened with matOpen(name, "w"): the same
 * progress, variables and failures, the data variable being either raw or,
 * when streamed is not kNone, already in the file (kFailed reports it as a
 * failed write). Takes over raw and the file: closes it, or discards it on
 * any failure. Throws nothing. 0, or -1. */
int write_raw_file_to(matfile::MatFilePtr file, const char *name, const char *vartag,
                      mxArray *raw, StreamedData streamed, qavRawInfo info, const int *picks,
                      int npick, int nsamp, const bufDefRec *bufs, int nbuf);

#endif
