#include "fiff/fiff_id.h"

#include <cstdlib>

#include "fiff/fiff_compat.h"

int fiff_new_file_id(fiffId id) {
  int machid[2];
  // A machine without a usable interface still gets identifiers; the message
  // stays in the store for whoever wants it.
  if (fiff_get_machid(machid) != 0) machid[0] = machid[1] = 0;
  id->machid[0] = machid[0];
  id->machid[1] = machid[1];

  long secs, usecs;
  if (fiff_get_time(&secs, &usecs) != 0) return -1;
  id->version = FIFFC_VERSION;
  id->time.secs = static_cast<fiff_int_t>(secs);
  // Identifiers made within one microsecond must still differ; the generator
  // is deliberately left unseeded.
  id->time.usecs = static_cast<fiff_int_t>(usecs + std::rand() % 1000);
  return 0;
}

int fiff_id_match(fiffId id1, fiffId id2) {
  if (id1 == nullptr || id2 == nullptr) return 0;
  return id1->version == id2->version && id1->machid[0] == id2->machid[0] &&
         id1->machid[1] == id2->machid[1] && id1->time.secs == id2->time.secs &&
         id1->time.usecs == id2->time.usecs;
}

int fiff_get_date(long *date) { return fiff_get_time(&date[0], &date[1]); }
