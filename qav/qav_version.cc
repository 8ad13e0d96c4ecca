/*
 * Formats the whole banner in one fprintf call, which keeps banners from different threads from
 * mixing within a line; a null string prints as empty text.
 */
#include "qav/qav_version.h"

#include <cstdio>
#include <cstring>

void qav_print_version_info(FILE *out, const char *name, const char *prog_vers, const char *date,
                            const char *time) {
  auto text = [](const char *s) { return s ? s : ""; };
  const char *slash = name ? std::strrchr(name, '/') : nullptr;
  const char *shortname = slash ? slash + 1 : text(name);
  std::fprintf(out, "%s version %s compiled at %s %s\n", shortname, text(prog_vers), text(date),
               text(time));
}
