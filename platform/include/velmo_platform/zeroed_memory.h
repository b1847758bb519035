// Zeroed arrays for large tables probed at random (hash indexes). A large
// one lies in the system's huge pages where it offers them: a probe anywhere
// in it then seldom costs a page-table walk of its own. Small ones come from
// calloc. Header-only so that the stand-in runtime can use it without
// linking the platform library.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace velmo_platform {

// Frees a zeroedArray: a mapping of `mapped` bytes, or (0) calloc's block.
struct ZeroedFree {
  size_t mapped = 0;
  void operator()(void* p) const {
    if (mapped != 0) {
      ::munmap(p, mapped);
    } else {
      std::free(p);
    }
  }
};

template <class T>
using ZeroedArray = std::unique_ptr<T[], ZeroedFree>;

// From this size on, an array is mapped on its own and offered huge pages.
inline constexpr size_t kHugePageBytes = size_t{2} << 20;

// `count` entries of all-zero bytes: for trivially copyable T whose zero
// bytes are its empty value. Throws std::bad_alloc when there is no memory.
template <class T>
ZeroedArray<T> zeroedArray(size_t count) {
  const size_t bytes = count * sizeof(T);
  if (bytes >= kHugePageBytes) {
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) {
      // Only advice: without huge pages the mapping works as it is.
      ::madvise(mapped, bytes, MADV_HUGEPAGE);
      return ZeroedArray<T>(static_cast<T*>(mapped), ZeroedFree{bytes});
    }
  }
  void* block = std::calloc(count == 0 ? 1 : count, sizeof(T));
  if (block == nullptr) throw std::bad_alloc();
  return ZeroedArray<T>(static_cast<T*>(block), ZeroedFree{0});
}

}  // namespace velmo_platform
