#include "qav_version.h"

#include <cstdio>
#include <cstring>

void qav_print_version_info(FILE *out, const char *name, const char *prog_vers,
                            const char *date, const char *time) {
  const char *slash = std::strrchr(name, '/');
  const char *shortname = slash ? slash + 1 : name;
  std::fprintf(out, "%s version %s compiled at %s %s\n", shortname, prog_vers, date, time);
}
