// The choice of the network interface that identifies this machine: pure
// logic, so that it is tested without the system's interface queries.
#include "fiff/fiff_machid.h"

#include <algorithm>
#include <cstdint>

void fiff_machid_pack(const unsigned char hwaddr[6], int fixed_id[2]) {
  const uint32_t w0 = uint32_t{hwaddr[0]} << 24 | uint32_t{hwaddr[1]} << 16 |
                      uint32_t{hwaddr[2]} << 8 | uint32_t{hwaddr[3]};
  const uint32_t w1 = uint32_t{hwaddr[4]} << 24 | uint32_t{hwaddr[5]} << 16;
  fixed_id[0] = static_cast<int>(w0);
  fixed_id[1] = static_cast<int>(w1);
}

bool fiff_machid_choose(const std::vector<fiffMachidIface> &ifaces, int fixed_id[2]) {
  fixed_id[0] = fixed_id[1] = 0;
  bool found = false;
  for (const fiffMachidIface &ifc : ifaces) {
    if (!ifc.inet || !ifc.hwaddr_ok) continue;
    if (std::all_of(ifc.hwaddr, ifc.hwaddr + 6, [](unsigned char b) { return b == 0; })) continue;
    fiff_machid_pack(ifc.hwaddr, fixed_id);
    found = true;
    if (ifc.name == "eth0") break;
  }
  return found;
}
