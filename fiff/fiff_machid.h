/*
 * Choice of the network interface whose hardware address identifies this
 * machine in file identifiers. Pure logic over a list of interfaces, so that
 * the choice can be exercised without the system's interface queries, which
 * stay in fiff_get_machid.
 */
#ifndef FIFF_MACHID_H
#define FIFF_MACHID_H

#include <string>
#include <vector>

/* One entry of the system's interface list with the outcome of its
 * hardware-address query (asked only for Internet addresses). */
struct fiffMachidIface {
  std::string name;
  bool inet = false;      /* listed with an AF_INET address */
  bool hwaddr_ok = false; /* the hardware-address query succeeded */
  unsigned char hwaddr[6] = {0, 0, 0, 0, 0, 0};
};

/* Packs the six address bytes so that the two words, written big-endian,
 * give the bytes in their natural order followed by two zero bytes. */
void fiff_machid_pack(const unsigned char hwaddr[6], int fixed_id[2]);

/* Walks the list in order: "eth0" wins and ends the walk, otherwise the last
 * Internet interface with a successful query and a nonzero address. Stores
 * its packed address and returns true; false with both words 0 when none. */
bool fiff_machid_choose(const std::vector<fiffMachidIface> &ifaces, int fixed_id[2]);

#endif
