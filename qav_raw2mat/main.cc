#include "qav_raw2mat.h"

int main(int argc, char **argv) { return qav_raw2mat_run(argc, argv, 0); }
