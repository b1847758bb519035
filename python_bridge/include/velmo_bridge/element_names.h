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
#include <unordered_map>
#include <vector>

namespace velmo_bridge {

class ElementNames {
 public:
  // Bytes that may be read past the start of any name kept here, whatever
  // its length: a short name can be copied in one or two word moves.
  static constexpr size_t kReadSlack = 16;

  // The element's name; a view without data when none is kept.
  std::string_view find(int32_t element) const {
    if (static_cast<uint32_t>(element) < kDirect) {
      const size_t page = static_cast<uint32_t>(element) >> kPageBits;
      return page < direct_.size() ? direct_[page][static_cast<uint32_t>(element) & kPageMask] : std::string_view();
    }
    const auto found = others_.find(element);
    return found != others_.end() ? found->second : std::string_view();
  }

  // Keeps a copy of the name for the element (once: the caller asks only for
  // elements not kept yet); the view it answers lives as long as this.
  std::string_view keep(int32_t element, std::string_view name) {
    const size_t need = name.size() + kReadSlack;
    if (blocks_.empty() || used_ + need > block_size_) {
      block_size_ = std::max(kBlock, need);
      blocks_.push_back(std::unique_ptr<char[]>(new char[block_size_]));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, name.data(), name.size());
    std::memset(at + name.size(), 0, kReadSlack);
    used_ += name.size();
    // A view with data even for an empty name: kept, not missing.
    const std::string_view kept(at, name.size());
    if (static_cast<uint32_t>(element) < kDirect) {
      const size_t page = static_cast<uint32_t>(element) >> kPageBits;
      while (direct_.size() <= page) direct_.push_back(std::make_unique<std::string_view[]>(kPageSize));
      direct_[page][static_cast<uint32_t>(element) & kPageMask] = kept;
    } else {
      others_[element] = kept;
    }
    return kept;
  }

 private:
  // Element numbers count from 1 in the order their set made them, so
  // nearly all index pages of views (which a growth does not copy); the
  // others go to a map.
  static constexpr uint32_t kDirect = 1u << 24;
  static constexpr uint32_t kPageBits = 12;
  static constexpr size_t kPageSize = size_t{1} << kPageBits;
  static constexpr uint32_t kPageMask = kPageSize - 1;
  static constexpr size_t kBlock = size_t{1} << 20;
  std::vector<std::unique_ptr<std::string_view[]>> direct_;
  std::unordered_map<int32_t, std::string_view> others_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t block_size_ = 0;
  size_t used_ = 0;
};

}  // namespace velmo_bridge
