#include "matfile/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "matfile/blocked_signals.h"
#include "matfile/temporary_names.h"

namespace matfile {

namespace {

// Small pieces are gathered up to this much; larger ones go straight out, so
// a data matrix is written from its own storage in a few calls.
constexpr size_t kStageBytes = 256 * 1024;
constexpr size_t kDirectBytes = 64 * 1024;
// A large piece goes out in calls of 8 MiB: no slower than one huge call
// (which Linux caps near 2 GiB anyway), and gentler on the page cache.
constexpr size_t kMaxWriteBytes = size_t{8} << 20;
// As many links as the kernel follows before it reports a loop.
constexpr int kMaxLinks = 40;

std::string directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t creation_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string proc_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }


// Six letters or digits, random where the system gives random bytes.
std::string random_suffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static uint64_t counter = 0;
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    uint64_t mix =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
    for (unsigned char &b : bytes) {
      b = static_cast<unsigned char>(mix);
      mix = (mix >> 8) | (mix << 56);
    }
  }
  std::string s;
  for (unsigned char b : bytes) s += kChars[b % (sizeof kChars - 1)];
  return s;
}

// Tries hidden names beside the target, .NAME.XXXXXX (the name shortened to
// keep within name length limits), until make takes one that is free. 0, or
// the error number.
template <typename Make>
int with_fresh_name(const std::string &target_name, std::string &name, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name.assign(1, '.');
    name.append(target_name, 0, 200).append(1, '.').append(random_suffix());
    if (make(name.c_str())) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

}  // namespace

bool resolve_links(const std::string &path, std::string &resolved) {
  std::string current = path;
  for (int links = 0;; ++links) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      break;  // created by the rename
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (links == kMaxLinks) {
      errno = ELOOP;
      return false;
    }
    // Some links report size 0; a path name has at most PATH_MAX bytes.
    std::vector<char> target(std::max<size_t>(static_cast<size_t>(st.st_size), PATH_MAX) + 1);
    ssize_t n = readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) == target.size()) {
      errno = ENAMETOOLONG;  // the link changed while being read
      return false;
    }
    std::string next(target.data(), static_cast<size_t>(n));
    if (next.empty()) {
      errno = ENOENT;
      return false;
    }
    current = next.front() == '/' ? next : directory_of(current) + "/" + next;
  }
  resolved = current;
  return true;
}

std::string open_failure_reason(const char *path, int e) {
  std::string reason = std::strerror(e);
  // A shell redirection would write such a file in place; here the new file
  // is made beside it, which the folder must allow.
  struct stat st;
  std::string target;
  if ((e == EACCES || e == EPERM) && path != nullptr && stat(path, &st) == 0 &&
      S_ISREG(st.st_mode) && resolve_links(path, target) &&
      faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0)
    reason += " (the new file is made in the same folder and renamed into place, so the folder "
              "must be writable)";
  return reason;
}

bool can_replace_whole(const char *path) {
  struct stat st;
  if (path == nullptr || *path == '\0') return false;
  if (stat(path, &st) != 0) return true;  // the creation tells why it fails
  return S_ISREG(st.st_mode);
}

bool would_replace(const char *path, const char *other) {
  struct stat out, in;
  if (path == nullptr || other == nullptr || stat(path, &out) != 0 || stat(other, &in) != 0)
    return false;
  if (out.st_dev != in.st_dev || out.st_ino != in.st_ino) return false;
  if (!S_ISREG(out.st_mode)) return true;  // written directly
  // A regular file is replaced by renaming over the entry its path leads
  // to: the same entry is the same name in the same directory.
  std::string out_entry, in_entry;
  if (!resolve_links(path, out_entry) || !resolve_links(other, in_entry)) return false;
  if (base_of(out_entry) != base_of(in_entry)) return false;
  struct stat out_dir, in_dir;
  return stat(directory_of(out_entry).c_str(), &out_dir) == 0 &&
         stat(directory_of(in_entry).c_str(), &in_dir) == 0 && out_dir.st_dev == in_dir.st_dev &&
         out_dir.st_ino == in_dir.st_ino;
}

std::unique_ptr<OutputFile> OutputFile::open(const char *path, bool named_only) {
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return nullptr;
  }
  // The object comes first, before any file exists: memory running out
  // leaves nothing behind, and from here on its destructor discards what it
  // holds (keeping errno) on every way out.
  std::unique_ptr<OutputFile> file(new OutputFile());
  // stat follows the links of path: st is the file at the end of them, the
  // one that target below names.
  struct stat st;
  const bool exists = stat(path, &st) == 0;
  // A pipe or a terminal is opened by the name given: behind /dev/stdout its
  // links end in names such as pipe:[N], which are no paths.
  if (exists && !S_ISREG(st.st_mode)) {
    if (named_only) {
      errno = ESPIPE;
      return nullptr;
    }
    return file->open_directly(path) ? std::move(file) : nullptr;
  }
  std::string target;
  if (!resolve_links(path, target)) return nullptr;
  // The rename needs only the folder to be writable; a file the user has
  // write-protected is refused as a shell redirection would refuse it.
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return nullptr;

  file->dir_path_ = directory_of(target);
  file->dir_fd_ = ::open(file->dir_path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (file->dir_fd_ < 0) return nullptr;
  file->target_name_ = base_of(target);
  file->replace_ = true;
  if ((named_only || !file->open_unnamed()) && !file->open_named()) return nullptr;
  if (exists && geteuid() == 0 && fchown(file->fd_, st.st_uid, st.st_gid) != 0) {
    // The replaced file's owner and group where the file system keeps them;
    // where it does not, the file stays ours, as a new one would be.
  }
  // The temporary file is made 0600: a new output file gets what fopen
  // would give, a replaced one the permissions it had (never the set-id
  // bits, which belong to its owner).
  const mode_t mode = exists ? st.st_mode & 0777 : creation_mode();
  if (fchmod(file->fd_, mode) != 0) return nullptr;
  return file;
}

OutputFile::OutputFile() { stage_.reserve(kStageBytes); }

std::string OutputFile::temporary_path() const {
  if (temp_name_.empty()) return {};
  return dir_path_ == "/" ? "/" + temp_name_ : dir_path_ + "/" + temp_name_;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open_directly(const char *path) {
  fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd_ >= 0;
}

// A file without a name, given one at commit through its /proc entry; false
// where the file system, the kernel or a missing /proc cannot do that.
bool OutputFile::open_unnamed() {
  const char *named_only = std::getenv("QAV_TEST_NAMED_TEMPORARY");
  if (named_only != nullptr && *named_only != '\0') return false;
  int fd = openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (access(proc_fd_path(fd).c_str(), F_OK) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool OutputFile::open_named() {
  // The name is remembered for the signal handlers before a signal can end
  // the run.
  SignalsBlocked blocked;
  int fd = -1;
  const int e = with_fresh_name(target_name_, temp_name_, [&](const char *name) {
    fd = openat(dir_fd_, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd >= 0;
  });
  if (e != 0) {
    temp_name_.clear();
    errno = e;
    return false;
  }
  fd_ = fd;
  temp_slot_ = remember_temporary_name(dir_fd_, temp_name_.c_str());
  return true;
}

bool OutputFile::write_through(const uint8_t *bytes, size_t n, std::optional<uint64_t> at) {
  while (n > 0) {
    const size_t step = std::min(n, kMaxWriteBytes);
    ssize_t done = at ? pwrite(fd_, bytes, step, static_cast<off_t>(*at))
                      : ::write(fd_, bytes, step);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      const int e = done < 0 ? errno : EIO;
      if (write_errno_ == 0) write_errno_ = e;
      fail(e);
      return false;
    }
    bytes += done;
    n -= static_cast<size_t>(done);
    if (at)
      *at += static_cast<uint64_t>(done);
    else
      written_ += static_cast<uint64_t>(done);
  }
  return true;
}

void OutputFile::expect(uint64_t n) {
  if (failed_ || fd_ < 0 || !replace_ || n == 0) return;
  const uint64_t at = written_ + stage_.size();
  if (at > INT64_MAX || n > static_cast<uint64_t>(INT64_MAX) - at) return;
  // The size stays as written so far: a run that fails leaves no room
  // claimed in the file's length.
  fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(n));
}

void OutputFile::fail(int e) {
  if (!failed_) saved_errno_ = e;
  failed_ = true;
}

bool OutputFile::flush() {
  if (stage_.empty()) return true;
  bool ok = write_through(stage_.data(), stage_.size());
  stage_.clear();
  return ok;
}

bool OutputFile::write(const void *bytes, size_t n) {
  if (failed_ || fd_ < 0) {
    failed_ = true;
    return false;
  }
  const auto *p = static_cast<const uint8_t *>(bytes);
  if (n >= kDirectBytes) return flush() && write_through(p, n);
  if (stage_.size() + n > kStageBytes && !flush()) return false;
  stage_.insert(stage_.end(), p, p + n);
  return true;
}

bool OutputFile::patch(uint64_t at, const void *bytes, size_t n) {
  if (failed_ || fd_ < 0 || !replace_ || at > position() || n > position() - at) {
    fail(EINVAL);
    return false;
  }
  return flush() && write_through(static_cast<const uint8_t *>(bytes), n, at);
}

// Closes the file; for an unnamed one a second descriptor keeps it alive
// meanwhile. Late errors of a file system show at the close, before the
// file gets a name. 0, or the error number.
int OutputFile::close_for_commit() {
  int keep = -1;
  if (replace_ && temp_name_.empty()) {
    keep = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (keep < 0) return errno;
  }
  const int closed = close(fd_);
  const int e = closed != 0 ? errno : 0;
  fd_ = keep;
  return e;
}

// Links the unnamed file in under a hidden name and renames that over the
// target: only these two calls stand between the complete file and its
// name, and no signal but SIGKILL comes between them. 0, or the error number.
int OutputFile::link_unnamed() {
  const std::string proc = proc_fd_path(fd_);
  SignalsBlocked blocked;
  std::string name;
  int e = with_fresh_name(target_name_, name, [&](const char *n) {
    return linkat(AT_FDCWD, proc.c_str(), dir_fd_, n, AT_SYMLINK_FOLLOW) == 0;
  });
  if (e != 0) return e;
  if (renameat(dir_fd_, name.c_str(), dir_fd_, target_name_.c_str()) != 0) {
    e = errno;
    unlinkat(dir_fd_, name.c_str(), 0);
  }
  return e;
}

// 0, or the error number (the hidden file is then still there).
int OutputFile::rename_named() {
  SignalsBlocked blocked;
  if (renameat(dir_fd_, temp_name_.c_str(), dir_fd_, target_name_.c_str()) != 0) return errno;
  temp_name_.clear();
  forget_temporary_name(temp_slot_);
  temp_slot_ = -1;
  return 0;
}

int OutputFile::commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  if (!failed_) flush();
  const int close_error = close_for_commit();
  int e = failed_ ? saved_errno_ : close_error;
  if (e == 0 && replace_) e = temp_name_.empty() ? link_unnamed() : rename_named();
  discard();  // what is left: the second descriptor, a hidden file of a failure
  if (e != 0) {
    errno = e;
    return -1;
  }
  return 0;
}

void OutputFile::discard() {
  int e = errno;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_name_.empty()) unlinkat(dir_fd_, temp_name_.c_str(), 0);
  temp_name_.clear();
  forget_temporary_name(temp_slot_);
  temp_slot_ = -1;
  if (dir_fd_ >= 0) close(dir_fd_);
  dir_fd_ = -1;
  stage_.clear();
  errno = e;
}

}  // namespace matfile
