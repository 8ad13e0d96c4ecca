/*
 * The channel records and the device-to-head transformation of a sample raw
 * file: MEG sensors in triplets (two planar gradiometers and a magnetometer)
 * on a helmet-shaped shell, EEG electrodes on a head-sized sphere, stimulus
 * channels without a position.
 */
#ifndef TOOLS_SAMPLE_RAW_CHANNELS_H
#define TOOLS_SAMPLE_RAW_CHANNELS_H

#include <vector>

#include "fiff/fiff_types.h"

/* Channel kind of stimulus channels. */
#define SAMPLE_RAW_STIM_CH 3

/* nmeg + neeg + nstim records, scanNo 1.. in this order. Names "MEG 0001",
 * "EEG 001", and "STI 014" for the first stimulus channel, "STI 001", ... (14
 * left out) for the others. */
std::vector<fiffChInfoRec> make_sample_channels(int nmeg, int neeg, int nstim);

/* A small rotation and a translation of a few centimetres, device to head,
 * with its exact inverse. */
fiffCoordTransRec make_sample_trans();

#endif
