/* The one-line version banner that programs print. It may be printed from
 * several threads at once. */
#ifndef QAV_VERSION_H
#define QAV_VERSION_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes "%s version %s compiled at %s %s\n" with the part of name behind its
 * last slash, prog_vers, date and time. Does not flush. */
void qav_print_version_info(FILE *out, const char *name, const char *prog_vers,
                            const char *date, const char *time);

#ifdef __cplusplus
}
#endif
#endif
