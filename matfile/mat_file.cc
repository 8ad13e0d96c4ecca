#include "mat_file.h"
