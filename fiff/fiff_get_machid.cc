/*
 * Finds the hardware address that identifies this machine. A datagram socket serves only as a
 * handle for the interface ioctls; the list they yield goes to fiff_machid_choose, which picks an
 * entry and fills the two words. These are zeroed first, so a failure on the way leaves 0, 0.
 */
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "err/errors.h"
#include "fiff/fiff_id.h"
#include "fiff/fiff_machid.h"

namespace {

// Closes the descriptor on each return path; copying is barred because two owners would close it
// twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket &) = delete;
  Socket &operator=(const Socket &) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The system's interface list, with the hardware address of each Internet one.
bool list_interfaces(const Socket &sock, std::vector<fiffMachidIface> *out) {
  std::vector<struct ifreq> reqs(64);
  struct ifconf ifc;
  std::memset(&ifc, 0, sizeof(ifc));
  ifc.ifc_len = static_cast<int>(reqs.size() * sizeof(struct ifreq));
  ifc.ifc_req = reqs.data();
  if (ioctl(sock.fd(), SIOCGIFCONF, &ifc) < 0) {
    err_set_sys_error("SIOCGIFCONF");
    return false;
  }
  const size_t got = static_cast<size_t>(std::max(ifc.ifc_len, 0));
  // The kernel has put the number of bytes it filled into ifc_len; with 40-byte records, 80 means
  // two entries.
  const size_t nreq = std::min(reqs.size(), got / sizeof(struct ifreq));
  for (size_t k = 0; k < nreq; k++) {
    const struct ifreq &r = reqs[k];
    fiffMachidIface ifa;
    ifa.name.assign(r.ifr_name, strnlen(r.ifr_name, IFNAMSIZ));
    ifa.inet = r.ifr_addr.sa_family == AF_INET;
    if (ifa.inet) {
      // A fresh request is needed because the reply overwrites the union that holds the address;
      // the kernel finds the interface by name.
      struct ifreq q;
      std::memset(&q, 0, sizeof(q));
      std::memcpy(q.ifr_name, r.ifr_name, IFNAMSIZ);
      // A failed query does not end the walk: the interface is still listed, without hwaddr_ok
      // being set here.
      if (ioctl(sock.fd(), SIOCGIFHWADDR, &q) == 0) {
        ifa.hwaddr_ok = true;
        std::memcpy(ifa.hwaddr, q.ifr_hwaddr.sa_data, 6);
      }
    }
    out->push_back(ifa);
  }
  return true;
}

}  // namespace

int fiff_get_machid(int *fixed_id) {
  fixed_id[0] = fixed_id[1] = 0;
  Socket sock(socket(AF_INET, SOCK_DGRAM, 0));
  if (sock.fd() < 0) {
    err_set_sys_error("open lan dev");
    return -1;
  }
  std::vector<fiffMachidIface> ifaces;
  if (!list_interfaces(sock, &ifaces)) return -1;
  if (!fiff_machid_choose(ifaces, fixed_id)) {
    err_set_error("No LAN interfaces with nonzero hardware address found");
    return -1;
  }
  return 0;
}
