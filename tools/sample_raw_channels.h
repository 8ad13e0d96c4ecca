/*
 * The channel records and the device-to-head transformation of a sample raw
 * file: MEG sensors in triplets (two planar gradiometers and a magnetometer)
 * on a helmet-shaped shell, reference magnetometers above it, EEG electrodes
 * on a head-sized sphere, and EOG, EMG, ECG, miscellaneous and stimulus
 * channels without a position.
 */
#ifndef TOOLS_SAMPLE_RAW_CHANNELS_H
#define TOOLS_SAMPLE_RAW_CHANNELS_H

#include <vector>

#include "fiff/fiff_types.h"
#include "tools/sample_raw_options.h"

/* The channels the options ask for, scanNo 1.. in this order: MEG, MEG
 * reference, EEG, EOG, EMG, ECG, miscellaneous, stimulus. Names "MEG 0001",
 * "REF 001", "EEG 001", "EOG 001", "EMG 001", "ECG 001", "MISC 001", and
 * "STI 014" (or the trigger name of the options) for the first stimulus
 * channel, "STI 001", ... (14 left out) for the others. */
std::vector<fiffChInfoRec> make_sample_channels(const SampleRawOptions &o);

/* A small rotation and a translation of a few centimetres, device to head,
 * with its exact inverse. */
fiffCoordTransRec make_sample_trans();

#endif
