// Element names by element number, for a handler's whole life: each name's
// UTF-8 bytes in one of a few large blocks, so that keeping a name costs no
// allocation of its own and finding one is an index, however many the set
// holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "velmo_bridge/element_cache.h"
#include "velmo_bridge/text_helpers.h"

namespace velmo_bridge {

class ElementNames {
 public:
  // The element's name; a view without data when none is kept.
  std::string_view find(int32_t element) const {
    const std::string_view* kept = by_element_.find(element);
    return kept != nullptr ? *kept : std::string_view();
  }

  // Keeps a copy of the name for the element (once: the caller asks only for
  // elements not kept yet); the view it answers lives as long as this.
  std::string_view keep(int32_t element, std::string_view name) {
    char* at = room(name.size());
    std::memcpy(at, name.data(), name.size());
    return kept(element, at, name.size());
  }
  // The same for a name the runtime gave in UTF-16, kept as UTF-8 straight
  // from its units; a view without data (nothing kept) for an unpaired
  // surrogate.
  std::string_view keepUtf16(int32_t element, std::u16string_view name) {
    char* at = room(kUtf8PerUnit * name.size());
    const size_t written = utf8Into(name, at);
    return written == kNotUtf16 ? std::string_view() : kept(element, at, written);
  }

 private:
  // Room for `bytes` at the end of the last block.
  char* room(size_t bytes) {
    if (blocks_.empty() || used_ + bytes > block_size_) {
      block_size_ = std::max(kBlock, bytes);
      blocks_.push_back(std::unique_ptr<char[]>(new char[block_size_]));
      used_ = 0;
    }
    return blocks_.back().get() + used_;
  }
  // The `size` bytes written at `at` (by room) as the element's name.
  std::string_view kept(int32_t element, char* at, size_t size) {
    used_ += size;
    // A view with data even for an empty name: kept, not missing.
    const std::string_view name(at, size);
    by_element_.at(element) = name;
    return name;
  }

  static constexpr size_t kBlock = size_t{1} << 20;
  ElementCache<std::string_view> by_element_;  // views without data where no name is kept
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t block_size_ = 0;
  size_t used_ = 0;
};

}  // namespace velmo_bridge
