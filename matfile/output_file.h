/*
 * The file a MAT file is written to, replaced as a whole or not at all.
 *
 * A path that names a regular file, or nothing yet, is written through a
 * temporary file beside it, made with mkstemp and renamed over the path only
 * when every byte was written and the file closed cleanly; until then, and
 * after any failure, whatever the path held stays as it was. A new file gets
 * the mode an ordinary creation gives; a replaced one keeps the permission
 * bits of the file it replaces (and, for root, its owner and group). A hard
 * link to the replaced file keeps the old contents: the rename makes a new
 * file. A symbolic link is followed first, so the link survives and its
 * target is replaced. A path that exists and is not a regular file
 * (/dev/null, a pipe) is written directly. Single-threaded (the umask is read
 * by setting it).
 */
#ifndef MATFILE_OUTPUT_FILE_H
#define MATFILE_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace matfile {

class OutputFile {
 public:
  // Null with errno set when the file cannot be made.
  static std::unique_ptr<OutputFile> open(const char *path);
  ~OutputFile();  // discards unless committed
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // Appends bytes, staging small pieces and passing large ones straight to
  // the system. False, and failed() from then on, once a write fails.
  bool write(const void *bytes, size_t n);
  bool failed() const { return failed_; }
  // A hint that n more bytes are coming: a regular file reserves room for
  // them at once where the file system can, so that the writes need not
  // find it piece by piece. Failures are left for the writes to report.
  void expect(uint64_t n);
  // Passes what is staged to the system, so that a failure shows now.
  bool flush();
  // Makes the file fail as a failed write would, with errno e.
  void fail(int e);
  // True when the path gets the file only at commit (a temporary file is
  // renamed over it), false when the path itself is being written.
  bool replaces_whole() const { return !temp_path_.empty(); }

  // Writes what is staged, closes, and puts the file in place. 0, or -1
  // with errno set (the temporary file is then removed).
  int commit();
  // Closes and removes the temporary file; the path is left as it was.
  void discard();

 private:
  OutputFile(int fd, std::string target, std::string temp_path);
  bool write_through(const uint8_t *bytes, size_t n);

  int fd_;
  std::string target_;     // the path after following symbolic links
  std::string temp_path_;  // empty when writing the target directly
  std::vector<uint8_t> stage_;
  uint64_t written_ = 0;   // bytes passed to the system
  bool failed_ = false;
  int saved_errno_ = 0;    // of the first failed write
};

// The path with every symbolic link of its last component followed; false
// with errno set on a loop or a failing look-up.
bool resolve_links(const std::string &path, std::string &resolved);

// True when writing path would put the output in place of the file that
// other names (symbolic links followed): path leads to the same directory
// entry as other, or, for a path written directly (a device, a pipe), to the
// same file. A hard link to other is another entry, which the rename leaves
// as it was. False when either cannot be looked up.
bool would_replace(const char *path, const char *other);

}  // namespace matfile

#endif
