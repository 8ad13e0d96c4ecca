/* Small string services of the measurement-data library. Results are
 * malloc'ed and released by the caller with free. Pure functions: any calls
 * may run at once. */
#ifndef QAV_MISC_H
#define QAV_MISC_H

#ifdef __cplusplus
extern "C" {
#endif

/* A copy of s; null for null (callers rely on it for optional names). */
char *qav_strdup(const char *s);
/* name with the text from its last '.' on replaced by "." and ext; a plain
 * copy when ext is null or empty. */
char *qav_change_extension(const char *name, const char *ext);

#ifdef __cplusplus
}
#endif
#endif
