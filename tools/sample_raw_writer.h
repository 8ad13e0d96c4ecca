/*
 * Writes a sample raw data file through the FIFF library's writers: file
 * identifier, directory pointer and free list; a measurement block holding
 * the measurement info (count, frequency, filters, date, channel records,
 * device-to-head transformation) and the raw data block (data buffers and
 * skips); the end of the chain; and, when asked, the directory. The same
 * settings give the same bytes: the identifier and the date are fixed and the
 * samples come from a seeded generator of our own.
 */
#ifndef TOOLS_SAMPLE_RAW_WRITER_H
#define TOOLS_SAMPLE_RAW_WRITER_H

#include "tools/sample_raw_options.h"

/* 0, or -1 with a message in the error store and no file left behind. */
int write_sample_raw(const SampleRawOptions &opts);

#endif
