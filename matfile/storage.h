/*
 * Element storage of arrays. Small arrays come from malloc; large ones are
 * mapped directly and asked for huge pages, so that filling a matrix of
 * gigabytes costs a few thousand page faults instead of hundreds of
 * thousands. Not part of the public interface.
 */
#ifndef MATFILE_STORAGE_H
#define MATFILE_STORAGE_H

#include <cstddef>

namespace matfile {

// bytes of storage, zeroed when asked (otherwise unwritten); null on failure.
void *storage_alloc(size_t bytes, bool zeroed);
// Releases storage from storage_alloc of the same size; null is allowed.
void storage_free(void *data, size_t bytes);

}  // namespace matfile

#endif
