/*
 * Private to the converter: the variable names of the output file, shared by
 * the picking step (which sizes the data variable before making the matrix)
 * and the MAT-file writer.
 */
#ifndef QAV_RAW2MAT_RAW_MAT_OUTPUT_H
#define QAV_RAW2MAT_RAW_MAT_OUTPUT_H

#include <string>

#include "matfile/mat_file.h"
#include "qav_raw2mat/pick_save_raw_data.h"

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
 * failed write). Takes over raw and mfp: closes mfp, or discards it on
 * failure. 0, or -1. */
int write_raw_file_to(MATFile *mfp, const char *name, const char *vartag, mxArray *raw,
                      StreamedData streamed, qavRawInfo info, const int *picks, int npick,
                      int nsamp, bufDef bufs, int nbuf);

#endif
