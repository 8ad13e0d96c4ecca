/*
 * Sets the signals up before the run, whose status becomes the exit status.
 */
#include "qav_raw2mat.h"
#include "qav_raw2mat/program_signals.h"

int main(int argc, char **argv) {
  set_program_signals();
  return qav_raw2mat_run(argc, argv, 0);
}
