/*
 * Private to the converter program (C++): what signals do to it, set once
 * at the start of main (the run function, which tests and fuzz harnesses
 * call, leaves signals alone).
 *
 * A reader of the progress output that goes away (SIGPIPE) and a file size
 * limit (SIGXFSZ) do not end the run: they are ignored, so that the write
 * fails instead and is reported like any other (on standard error the
 * printing just stops). Every other signal that would end the process first
 * removes a hidden temporary output file (matfile/temporary_names.h), then
 * ends the process as it would have, so that the exit status still names the
 * signal. A signal that is already ignored or handled when the program starts
 * (nohup, a sanitizer's handlers) is left as it is.
 */
#ifndef QAV_RAW2MAT_PROGRAM_SIGNALS_H
#define QAV_RAW2MAT_PROGRAM_SIGNALS_H

void set_program_signals();

#endif
