/*
 * The small part of the HDF5 C library the version 7.3 writer uses: owning
 * handles for its identifiers, and the reason of its last failure.
 *
 * The library's own printing of errors is turned off (quiet_library): its
 * failures reach the user through our messages. Not part of the public
 * interface. The library as built by the system is not thread-safe: every
 * call comes from one thread.
 */
#ifndef MATFILE_MAT73_HDF5_H
#define MATFILE_MAT73_HDF5_H

#include <hdf5.h>

#include <utility>

namespace matfile::h5 {

// An identifier closed with the library's own close function of its kind.
template <herr_t (*Close)(hid_t)>
class Id {
 public:
  Id() = default;
  explicit Id(hid_t id) : id_(id) {}
  ~Id() { reset(); }
  Id(Id &&o) noexcept : id_(std::exchange(o.id_, H5I_INVALID_HID)) {}
  Id &operator=(Id &&o) noexcept {
    if (this != &o) {
      reset();
      id_ = std::exchange(o.id_, H5I_INVALID_HID);
    }
    return *this;
  }
  Id(const Id &) = delete;
  Id &operator=(const Id &) = delete;

  hid_t get() const { return id_; }
  explicit operator bool() const { return id_ >= 0; }
  // Closes now; false when the close failed (a file's last writes).
  bool close() {
    if (id_ < 0) return true;
    const bool ok = Close(std::exchange(id_, H5I_INVALID_HID)) >= 0;
    return ok;
  }
  void reset() { close(); }

 private:
  hid_t id_ = H5I_INVALID_HID;
};

using File = Id<H5Fclose>;
using Group = Id<H5Gclose>;
using Dataset = Id<H5Dclose>;
using Space = Id<H5Sclose>;
using Type = Id<H5Tclose>;
using Attribute = Id<H5Aclose>;
using Plist = Id<H5Pclose>;

// Turns off the library's printing of its error stacks and its clean-up at
// exit, for this process; called before any other call of the library.
void quiet_library();

// The system's error number behind the library's last failure (a write on
// a full disk, ...), read from its error stack; 0 when it names none. The
// stack is cleared.
int last_system_error();

}  // namespace matfile::h5

#endif
