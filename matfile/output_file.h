/*
 * The file a MAT file is written to, replaced as a whole or not at all.
 *
 * A path that names a regular file, or nothing yet, is written through a
 * temporary file in the same folder, which takes the path's place only when
 * every byte was written and the file closed cleanly; until then, and after
 * any failure, whatever the path held stays as it was. Where the file system
 * allows it, the temporary file has no name at all (the kernel discards it
 * whatever ends the process, SIGKILL included) until it is linked in under a
 * hidden name and at once renamed over the path. Elsewhere it is a hidden
 * file beside the path, .NAME.XXXXXX, which the program's signal handlers
 * remove (temporary_names.h). QAV_TEST_NAMED_TEMPORARY set in the
 * environment forces the hidden file, for tests.
 *
 * A new file gets the mode an ordinary creation gives; a replaced one keeps
 * the permission bits of the file it replaces (and, for root, its owner and
 * group). An existing file that the user may not write is refused, as a
 * shell redirection would refuse it. A hard link to the replaced file keeps
 * the old contents: the rename makes a new file. A symbolic link is followed
 * first, so the link survives and its target is replaced. A path that leads
 * to anything but a regular file (/dev/null, a pipe, a terminal, /dev/stdout
 * of any of them) is opened as given, its links unresolved, and written
 * directly. Single-threaded (the umask is read by setting it).
 */
#ifndef MATFILE_OUTPUT_FILE_H
#define MATFILE_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "matfile/byte_sink.h"

namespace matfile {

class OutputFile : public ByteSink {
 public:
  // Null with errno set when the file cannot be made. With named_only the
  // temporary file always has a name (for a library that opens files by
  // name, temporary_path), and a path that leads to anything but a regular
  // file is refused with ESPIPE.
  static std::unique_ptr<OutputFile> open(const char *path, bool named_only = false);
  ~OutputFile() override;  // discards unless committed
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // Appends bytes, staging small pieces and passing large ones straight to
  // the system. False, and failed() from then on, once a write fails.
  bool write(const void *bytes, size_t n) override;
  // Bytes appended so far: the position of the next byte in the file.
  uint64_t position() const { return written_ + stage_.size(); }
  // True when bytes already written can be written over (patch): the file
  // is a temporary file, not a device or pipe.
  bool can_go_back() const { return replace_; }
  // Writes n bytes over those at position at, which were appended before.
  // False, and failed() from then on, when that fails or cannot be done.
  bool patch(uint64_t at, const void *bytes, size_t n);
  bool failed() const { return failed_; }
  // A hint that n more bytes are coming: a regular file reserves room for
  // them at once where the file system can, so that the writes need not
  // find it piece by piece. Failures are left for the writes to report.
  void expect(uint64_t n);
  // Passes what is staged to the system, so that a failure shows now.
  bool flush();
  // Makes the file fail as a failed write would, with errno e.
  void fail(int e);
  // The system's error number of the first write that failed (ENOSPC,
  // EFBIG, EIO, EPIPE, ...), 0 while none has; fail() does not set it.
  int write_errno() const { return write_errno_; }
  // True when the path gets the file only at commit (a temporary file is
  // renamed over it), false when the path itself is being written.
  bool replaces_whole() const { return replace_; }
  // The path of the hidden temporary file while there is one, else empty.
  std::string temporary_path() const;

  // Writes what is staged, closes, and puts the file in place. 0, or -1
  // with errno set (the temporary file is then removed).
  int commit();
  // Closes and removes the temporary file; the path is left as it was.
  void discard();

 private:
  OutputFile();
  bool open_directly(const char *path);
  bool open_unnamed();
  bool open_named();
  int close_for_commit();
  int link_unnamed();
  int rename_named();
  // Writes all n bytes at the end of what was written, or at the offset at.
  bool write_through(const uint8_t *bytes, size_t n, std::optional<uint64_t> at = {});

  int fd_ = -1;
  bool replace_ = false;     // written through a temporary file
  int dir_fd_ = -1;          // the target's folder, while replacing
  std::string dir_path_;     // that folder, as a path
  std::string target_name_;  // the target's name in that folder
  std::string temp_name_;    // the hidden temporary file; empty when unnamed
  int temp_slot_ = -1;       // where signal handlers find temp_name_
  std::vector<uint8_t> stage_;
  uint64_t written_ = 0;     // bytes passed to the system
  bool failed_ = false;
  int saved_errno_ = 0;      // of the first failure
  int write_errno_ = 0;      // of the first failed write
};

// Why open(path) failed with the error number e, for a message: the
// system's text, and where the folder refused the new file although the
// file at path may be written, that the folder must be writable.
std::string open_failure_reason(const char *path, int e);

// The path with every symbolic link of its last component followed; false
// with errno set on a loop or a failing look-up.
bool resolve_links(const std::string &path, std::string &resolved);

// True when path leads to a regular file or to nothing yet (symbolic links
// followed): a file that is written through a temporary file and renamed
// into place, not a device, a pipe or a folder.
bool can_replace_whole(const char *path);

// True when writing path would put the output in place of the file that
// other names (symbolic links followed): path leads to the same directory
// entry as other, or, for a path written directly (a device, a pipe), to the
// same file. A hard link to other is another entry, which the rename leaves
// as it was. False when either cannot be looked up.
bool would_replace(const char *path, const char *other);

}  // namespace matfile

#endif
