/*
 * Private to the converter: the variable names of the output file, shared by
 * the picking step (which sizes the data variable before making the matrix)
 * and the MAT-file writer.
 */
#ifndef QAV_RAW2MAT_RAW_MAT_OUTPUT_H
#define QAV_RAW2MAT_RAW_MAT_OUTPUT_H

#include <string>

/* Prefix used when the tag is null or empty. */
inline constexpr char QAV_DEFAULT_VARTAG[] = "QAV";

/* tag + "_" + name, with the default prefix for a null or empty tag. */
std::string get_tagged_name(const char *name, const char *tag);

#endif
