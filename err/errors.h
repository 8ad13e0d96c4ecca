/*
 * The error store: the current error message, one per thread.
 *
 * A library function that fails records one message here and returns its
 * failure value; only the program's top level prints it. Callers decide from
 * return values whether something failed, never from the presence of a
 * message: nobody clears the store between operations. Each thread has a
 * store of its own, as it has its own errno: after a failed call,
 * err_get_error gives that thread's message, whatever other threads do. A
 * single-threaded program sees one store.
 */
#ifndef ERR_ERRORS_H
#define ERR_ERRORS_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ERR_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define ERR_PRINTF_LIKE(f, a)
#endif

/* A copy of new_mess becomes the message; null or "" leaves no message. */
void err_set_error(const char *new_mess);
/* No message afterwards. */
void err_clear_error(void);
/* tag, " : " and the system's text for errno; "Unknown errno." without one. */
void err_set_sys_error(const char *tag);
/* The printf-formatted text becomes the message, of any length; an empty
 * result is an empty message (not none). */
void err_printf_set_error(const char *format, ...) ERR_PRINTF_LIKE(1, 2);
/* The message or null; valid until the next operation of the store. */
const char *err_get_error(void);
/* Writes the message and a newline to standard error; nothing without one. */
void err_print_error(void);

#ifdef __cplusplus
}
#endif
#endif
