/*
 * The few platform-specific speed-ups and stream peeks that the libraries
 * use, each with a portable fallback, so that the code above reads the same
 * with or without them; among them the builds of hot loops for wider vector
 * units (BASE_VECTOR_CLONES).
 *
 * Header only. No state but the test switch files_seen_as_devices, which a
 * test sets while no other thread opens files.
 */
#ifndef BASE_PLATFORM_H
#define BASE_PLATFORM_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#include <stdio_ext.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace base::platform {

// True when the stream was last read from (or is read-only), so that no
// write waits to be flushed and its position can be trusted without a seek.
// The fallback says false: the caller then seeks.
inline bool stream_is_reading(FILE *f) {
#if defined(__GLIBC__)
  return __freading(f) != 0;
#else
  (void)f;
  return false;
#endif
}

// Bytes a malloc'ed block can hold, at least what was asked for; 0 when the
// platform cannot tell (the caller then grows the block every time).
inline size_t usable_size(void *p) {
#if defined(__GLIBC__)
  return p != nullptr ? malloc_usable_size(p) : 0;
#else
  (void)p;
  return 0;
#endif
}

// Drops what the stream holds buffered for writing, after a failed flush,
// so that those bytes cannot land in the file later. The fallback leaves
// them; a failed flush is reported by the caller in either case.
inline void drop_buffered_output(FILE *f) {
#if defined(__GLIBC__)
  __fpurge(f);
#else
  (void)f;
#endif
}

// True when the stream was last written to, so that bytes may wait in its
// buffer. The fallback says true: the caller then flushes, which costs
// nothing when there is nothing to flush.
inline bool stream_is_writing(FILE *f) {
#if defined(__GLIBC__)
  return __fwriting(f) != 0;
#else
  (void)f;
  return true;
#endif
}

namespace detail {

// The advice of the two hints below, or -1 where the platform has none.
#if defined(__linux__) && defined(MADV_HUGEPAGE)
inline constexpr int kAdviceHugePages = MADV_HUGEPAGE;
#else
inline constexpr int kAdviceHugePages = -1;
#endif
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
inline constexpr int kAdvicePopulateWrite = MADV_POPULATE_WRITE;
#else
inline constexpr int kAdvicePopulateWrite = -1;
#endif

// Gives the advice for the whole pages within the n bytes at p; nothing for
// advice -1.
inline void advise_whole_pages(void *p, size_t n, int advice) {
#if defined(__linux__)
  if (advice < 0) return;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, advice);
#else
  (void)p;
  (void)n;
  (void)advice;
#endif
}

}  // namespace detail

// Asks for huge pages behind the whole pages of a large block (a hint that
// spares a page fault per 4 KiB when the block is first filled); nothing
// where the platform has none.
inline void advise_huge_pages(void *p, size_t n) {
  detail::advise_whole_pages(p, n, detail::kAdviceHugePages);
}

// Makes the whole pages of a fresh block present at once, with one call
// instead of a page fault per 4 KiB page as the block is first filled (each
// fault is dear on a virtual machine); a hint, nothing where the platform
// cannot.
inline void prefault(void *p, size_t n) {
  detail::advise_whole_pages(p, n, detail::kAdvicePopulateWrite);
}

// For tests: while set, a regular file is reported by file_status as a
// block device, whose size fstat gives as 0 (a raw file on a disk or a loop
// device). Off unless a test sets it.
inline bool &files_seen_as_devices() {
  static bool on = false;
  return on;
}

// fstat of the file open on fd: 0, or -1 with errno.
inline int file_status(int fd, struct stat *st) {
  if (fstat(fd, st) != 0) return -1;
  if (files_seen_as_devices() && S_ISREG(st->st_mode)) {
    st->st_mode = (st->st_mode & ~S_IFMT) | S_IFBLK;
    st->st_size = 0;
  }
  return 0;
}

}  // namespace base::platform

// BASE_VECTOR_CLONES before a function with a plain loop builds it also for
// AVX2, the better build being chosen when the program starts; nothing where
// the compiler cannot. Not under ThreadSanitizer, which would instrument the
// function that chooses, run before the sanitizer is set up.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BASE_THREAD_SANITIZER
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define BASE_THREAD_SANITIZER
#endif
#if defined(__x86_64__) && defined(__has_attribute) && !defined(BASE_THREAD_SANITIZER)
#if __has_attribute(target_clones)
#define BASE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef BASE_VECTOR_CLONES
#define BASE_VECTOR_CLONES
#endif

#endif
