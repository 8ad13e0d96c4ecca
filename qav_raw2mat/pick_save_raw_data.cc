#include "pick_save_raw_data.h"
