/*
 * The temporary output files that have a name while they are written (where
 * the file system cannot keep them unnamed), remembered so that a signal
 * handler can remove them before the process ends.
 *
 * A few slots of fixed storage, each a directory descriptor and a name in
 * that directory. remove_temporary_files reads only those slots and calls
 * only unlinkat: it may be called from a signal handler. A name is
 * remembered from before it exists (or while signals are blocked) until
 * after it is gone, so that no moment leaves it unknown; removing a name
 * that is already gone does no harm.
 */
#ifndef MATFILE_TEMPORARY_NAMES_H
#define MATFILE_TEMPORARY_NAMES_H

namespace matfile {

// Remembers name (at most NAME_MAX bytes) in the directory dir_fd; the
// descriptor must stay open until the slot is forgotten. The slot, or -1
// when the name is too long or every slot is taken (the file is then not
// removed on a signal).
int remember_temporary_name(int dir_fd, const char *name);
// Frees the slot; -1 is allowed.
void forget_temporary_name(int slot);
// Removes every remembered file. Async-signal-safe.
void remove_temporary_files();

}  // namespace matfile

#endif
