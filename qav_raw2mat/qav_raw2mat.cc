#include "qav_raw2mat.h"

// Placeholder until the command line lands.
int qav_raw2mat_run(int, char **, uint64_t) { return 1; }
