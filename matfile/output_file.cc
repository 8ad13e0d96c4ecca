#include "matfile/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

std::unique_ptr<OutputFile> OutputFile::open(const char *path) {
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return nullptr;
  }
  std::string target;
  if (!resolve_links(path, target)) return nullptr;

  // The object comes first, before any file exists: memory running out
  // leaves nothing behind, and from here on its destructor discards what it
  // holds (keeping errno) on every way out.
  std::unique_ptr<OutputFile> file(new OutputFile(-1, target, ""));
  struct stat st;
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    file->fd_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return file->fd_ >= 0 ? std::move(file) : nullptr;
  }

  // A hidden name beside the target, so that the rename stays within one
  // file system; the base is shortened to keep within name length limits.
  std::string temp = directory_of(target) + "/." + base_of(target).substr(0, 200) + ".XXXXXX";
  file->fd_ = mkostemp(temp.data(), O_CLOEXEC);
  if (file->fd_ < 0) return nullptr;
  file->temp_path_ = std::move(temp);
  if (exists && geteuid() == 0 && fchown(file->fd_, st.st_uid, st.st_gid) != 0) {
    // The replaced file's owner and group where the file system keeps them;
    // where it does not, the file stays ours, as a new one would be.
  }
  // mkstemp makes the file 0600: a new output file gets what fopen would
  // give, a replaced one the permissions it had (never the set-id bits,
  // which belong to its owner).
  const mode_t mode = exists ? st.st_mode & 0777 : creation_mode();
  if (fchmod(file->fd_, mode) != 0) return nullptr;
  return file;
}

OutputFile::OutputFile(int fd, std::string target, std::string temp_path)
    : fd_(fd), target_(std::move(target)), temp_path_(std::move(temp_path)) {
  stage_.reserve(kStageBytes);
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::write_through(const uint8_t *bytes, size_t n) {
  while (n > 0) {
    ssize_t done = ::write(fd_, bytes, std::min(n, kMaxWriteBytes));
    if (done < 0) {
      if (errno == EINTR) continue;
      saved_errno_ = errno;
      failed_ = true;
      return false;
    }
    if (done == 0) {
      saved_errno_ = EIO;
      failed_ = true;
      return false;
    }
    bytes += done;
    n -= static_cast<size_t>(done);
    written_ += static_cast<uint64_t>(done);
  }
  return true;
}

void OutputFile::expect(uint64_t n) {
  if (failed_ || fd_ < 0 || temp_path_.empty() || n == 0) return;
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

int OutputFile::commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  if (!failed_) flush();
  int closed = close(fd_);
  int close_errno = errno;
  fd_ = -1;
  int e = failed_ ? saved_errno_ : closed != 0 ? close_errno : 0;
  if (e == 0 && !temp_path_.empty() && rename(temp_path_.c_str(), target_.c_str()) != 0) {
    e = errno;
  }
  if (e != 0) {
    if (!temp_path_.empty()) unlink(temp_path_.c_str());
    temp_path_.clear();
    errno = e;
    return -1;
  }
  temp_path_.clear();
  return 0;
}

void OutputFile::discard() {
  int e = errno;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) unlink(temp_path_.c_str());
  temp_path_.clear();
  stage_.clear();
  errno = e;
}

}  // namespace matfile
