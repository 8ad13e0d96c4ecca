#include "qav/qav_raw_samples.h"

namespace qav {

std::optional<int> pick_outside(std::span<const int> picks, int nchan) {
  for (int p : picks)
    if (p < 0 || p >= nchan) return p;
  return std::nullopt;
}

}  // namespace qav
