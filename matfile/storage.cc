#include "matfile/storage.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "base/platform.h"

namespace matfile {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// From this size on storage is mapped. The sanitizer build keeps to malloc,
// where the checker watches every byte.
constexpr size_t kMapFrom = kSanitized ? SIZE_MAX : size_t{8} << 20;

}  // namespace

// From this size on the pages of a block are made present in one call
// rather than faulted in one by one as it is filled.
constexpr size_t kPrefaultFrom = size_t{256} << 10;

void *storage_alloc(size_t bytes, bool zeroed) {
  if (bytes < kMapFrom) {
    void *p = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (p != nullptr && !zeroed && bytes >= kPrefaultFrom) base::platform::prefault(p, bytes);
    return p;
  }
  // Fresh anonymous pages read as zero, so both kinds come out the same.
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  base::platform::advise_huge_pages(p, bytes);  // a hint: without huge pages all still works
  return p;
}

void storage_free(void *data, size_t bytes) {
  if (data == nullptr) return;
  if (bytes < kMapFrom)
    std::free(data);
  else
    munmap(data, bytes);
}

}  // namespace matfile
