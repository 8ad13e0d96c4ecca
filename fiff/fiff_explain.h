/*
 * Words for codes: tag kinds, block kinds, units and unit multipliers.
 * Tag-kind texts are blank-filled to 15 characters and block-kind texts to 14,
 * so that printed trees line up. Returned texts are constant; the caller
 * neither changes nor releases them.
 *
 * Threads: any may be called from several threads at once; the text of
 * fiff_explain_unit is the calling thread's own.
 */
#ifndef FIFF_EXPLAIN_H
#define FIFF_EXPLAIN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes "%d = %s" (code, text) to standard output, no newline; for an
 * unknown code "Cannot explain: %d". */
void fiff_explain(int kind);
void fiff_explain_block(int kind);

/* The blank-filled text of a tag or block kind, or "unknown". */
char *fiff_get_tag_explanation(int kind);
char *fiff_get_block_explanation(int kind);

/* Multiplier prefix followed by the unit ("mV" for 107, -3); "arb" for an
 * unknown unit. The result is a buffer of the calling thread that its next
 * call overwrites. */
char *fiff_explain_unit(int unit, int mul);

#ifdef __cplusplus
}
#endif
#endif
