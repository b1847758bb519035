// Entries by element number. Element numbers count from 1 in the order
// their set made them, so nearly all index pages made as they are first
// needed (a growth copies no entry, and a large number alone costs one
// page); the others go to a map.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace velmo_bridge {

template <class T>
class ElementCache {
 public:
  // The element's entry, value-initialised on first sight (its page's
  // entries all are).
  T& at(int32_t element) {
    const auto number = static_cast<uint32_t>(element);
    if (number >= kDirect) return others_[element];
    const size_t page = number >> kPageBits;
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (pages_[page] == nullptr) pages_[page] = makePage();
    return pages_[page][number & kPageMask];
  }
  // The element's entry, or null where none was made; an entry of a page
  // made for another element reads as value-initialised.
  const T* find(int32_t element) const {
    const auto number = static_cast<uint32_t>(element);
    if (number >= kDirect) {
      const auto found = others_.find(element);
      return found != others_.end() ? &found->second : nullptr;
    }
    const size_t page = number >> kPageBits;
    return page < pages_.size() && pages_[page] != nullptr ? &pages_[page][number & kPageMask] : nullptr;
  }

 private:
  // Entries whose value-initialised form is all zero bytes and that need no
  // constructor or destructor run come from zeroed memory: the system's
  // fresh pages are zero already, and nothing writes the page's entries
  // before they are used.
  static bool zeroPages() {
    if constexpr (std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>) {
      static const bool zero = [] {
        const T empty{};
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &empty, sizeof(T));
        return std::all_of(std::begin(bytes), std::end(bytes), [](unsigned char b) { return b == 0; });
      }();
      return zero;
    } else {
      return false;
    }
  }
  struct Page {
    void operator()(T* entries) const {
      if (zeroPages()) {
        std::free(entries);
      } else {
        delete[] entries;
      }
    }
  };
  using PagePtr = std::unique_ptr<T[], Page>;
  static PagePtr makePage() {
    if (!zeroPages()) return PagePtr(new T[kPageSize]());
    void* bytes = std::calloc(kPageSize, sizeof(T));
    if (bytes == nullptr) throw std::bad_alloc();
    return PagePtr(static_cast<T*>(bytes));
  }

  static constexpr uint32_t kDirect = 1u << 24;
  static constexpr uint32_t kPageBits = 12;
  static constexpr size_t kPageSize = size_t{1} << kPageBits;
  static constexpr uint32_t kPageMask = kPageSize - 1;
  std::vector<PagePtr> pages_;
  std::unordered_map<int32_t, T> others_;
};

}  // namespace velmo_bridge
