// The text helpers read and write in steps of four, eight or sixteen bytes,
// the last step over the one before it: every length from 0 to 40 runs
// through each step boundary, a byte or unit of note at every position, the
// text at an odd address between guard bytes that must neither be read into
// the answer nor written. Built twice, on this target's paths and on the
// plain ones (VELMO_PLAIN_PATHS).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmo_platform/prefetch.h"
#include "velmo_platform/text_bytes.h"

namespace velmo_platform {
namespace {

constexpr size_t kLongest = 40;
constexpr size_t kGuard = 16;

// A text's bytes at an odd address, between guards of `guard`.
class Placed {
 public:
  Placed(std::string_view text, char guard) : bytes_(kGuard + 1 + text.size() + kGuard, guard) {
    std::copy(text.begin(), text.end(), bytes_.begin() + kGuard + 1);
  }
  std::string_view view() const { return std::string_view(bytes_).substr(kGuard + 1, bytes_.size() - 2 * kGuard - 1); }

 private:
  std::string bytes_;
};

// Bytes that decide: NUL and the controls, the space, the last ASCII ones,
// and bytes beyond ASCII (a lead byte, the highest).
constexpr unsigned char kBytesOfNote[] = {0x00, 0x01, 0x1F, 0x20, 0x21, 0x7E, 0x7F, 0x80, 0xC3, 0xFF};

std::string textWith(size_t n, size_t at, unsigned char byte) {
  std::string text(n, 'k');
  if (at < n) text[at] = static_cast<char>(byte);
  return text;
}

TEST(WidenAscii, WritesEveryUnitAndTellsWhatTheBytesHold) {
  for (size_t n = 0; n <= kLongest; ++n) {
    for (const unsigned char byte : kBytesOfNote) {
      for (size_t at = 0; at < std::max<size_t>(n, 1); ++at) {
        const std::string text = textWith(n, at, byte);
        // The guards would be seen as beyond ASCII and as controls.
        for (const char guard : {'\x00', '\xFF'}) {
          const Placed placed(text, guard);
          std::vector<char16_t> units(1 + n + kGuard, u'#');
          const AsciiScan scan = widenAscii(placed.view(), units.data() + 1);
          SCOPED_TRACE(testing::Message() << "length " << n << ", byte " << int{byte} << " at " << at);
          EXPECT_EQ(scan.beyond_ascii, n > 0 && byte >= 0x80);
          EXPECT_EQ(scan.controls, n > 0 && byte < 0x20);
          EXPECT_EQ(units[0], u'#');
          for (size_t k = 0; k < n; ++k) ASSERT_EQ(units[1 + k], static_cast<unsigned char>(text[k])) << k;
          for (size_t k = 1 + n; k < units.size(); ++k) ASSERT_EQ(units[k], u'#') << "written past the end";
        }
      }
    }
  }
}

TEST(IsAscii, SeesAByteBeyondAsciiAnywhereAndNothingAroundTheText) {
  for (size_t n = 0; n <= kLongest; ++n) {
    for (const unsigned char byte : kBytesOfNote) {
      for (size_t at = 0; at < std::max<size_t>(n, 1); ++at) {
        const Placed placed(textWith(n, at, byte), '\xFF');
        EXPECT_EQ(isAscii(placed.view()), n == 0 || byte < 0x80) << n << " " << int{byte} << " " << at;
      }
    }
  }
}

// Units that decide: NUL, the last ASCII one, the first beyond it, and
// units whose low byte is ASCII (or NUL) and whose high byte is not 0.
constexpr char16_t kUnitsOfNote[] = {0x0000, 0x0001, 0x007F, 0x0080, 0x00FF, 0x0100,
                                     0x0141, 0x7F00, 0x8000, 0xD800, 0xDC41, 0xFFFF};

TEST(NarrowAsciiEight, NarrowsEightAsciiUnitsOrWritesNothing) {
  for (size_t at = 0; at < 8; ++at) {
    for (const char16_t unit : kUnitsOfNote) {
      // At an odd unit: the loads need not be aligned.
      std::u16string units = u"#abcdefgh#";
      units[1 + at] = unit;
      std::string bytes(10, '#');
      const bool narrowed = narrowAsciiEight(units.data() + 1, bytes.data() + 1);
      SCOPED_TRACE(testing::Message() << "unit " << int{unit} << " at " << at);
      EXPECT_EQ(narrowed, unit < 0x80);
      std::string expected(10, '#');
      if (unit < 0x80) {
        for (size_t k = 0; k < 8; ++k) expected[1 + k] = static_cast<char>(units[1 + k]);
      }
      EXPECT_EQ(bytes, expected);
    }
  }
}

TEST(NulInEight, FindsANulUnitAnywhereAndOnlyThat) {
  for (const char16_t others : {u'a', u'\x0100', u'\x8000', u'\xFFFF'}) {
    for (size_t at = 0; at <= 8; ++at) {
      for (const char16_t unit : kUnitsOfNote) {
        // A NUL just outside the eight must not count.
        std::u16string units(10, others);
        units[0] = units[9] = 0;
        if (at < 8) units[1 + at] = unit;
        SCOPED_TRACE(testing::Message() << "unit " << int{unit} << " at " << at << " among " << int{others});
        EXPECT_EQ(nulInEight(units.data() + 1), at < 8 && unit == 0);
      }
    }
  }
}

TEST(HashBytes, DependsOnEveryByteAndTheLengthOnly) {
  for (size_t n = 0; n <= kLongest; ++n) {
    const std::string text = textWith(n, n, 0);
    const uint64_t hash = hashBytes(Placed(text, '\x00').view());
    EXPECT_EQ(hashBytes(Placed(text, '\xFF').view()), hash) << "read around a text of " << n;
    // Texts that differ in length only, NULs included.
    EXPECT_NE(hashBytes(std::string(n, '\0')), hashBytes(std::string(n + 1, '\0'))) << n;
    EXPECT_NE(hashBytes(std::string(n, 'k')), hashBytes(std::string(n + 1, 'k'))) << n;
    for (size_t at = 0; at < n; ++at) {
      for (const unsigned char flip : {0x01, 0x80}) {
        std::string other = text;
        other[at] = static_cast<char>(other[at] ^ flip);
        // Slots are picked by the low bits: a byte must move those too.
        EXPECT_NE(hashBytes(other) & 0xFFFFFFFF, hash & 0xFFFFFFFF) << n << " " << at << " " << int{flip};
      }
    }
  }
}

TEST(SameBytes, ComparesEveryByteAndTheLength) {
  for (size_t n = 0; n <= kLongest; ++n) {
    const std::string text = textWith(n, n, 0);
    const Placed one(text, '\x00'), other(text, '\xFF');
    EXPECT_TRUE(sameBytes(one.view(), other.view())) << n;
    if (n > 0) {
      EXPECT_FALSE(sameBytes(one.view(), other.view().substr(1))) << n;
      EXPECT_FALSE(sameBytes(one.view().substr(0, n - 1), other.view())) << n;
    }
    for (size_t at = 0; at < n; ++at) {
      for (const unsigned char byte : kBytesOfNote) {
        const std::string changed = textWith(n, at, byte);
        EXPECT_EQ(sameBytes(one.view(), Placed(changed, '\x00').view()), changed == text) << n << " " << at;
      }
    }
  }
}

// A hint changes nothing, on either path.
TEST(PrefetchForWrite, LeavesMemoryAsItIs) {
  std::vector<uint64_t> words(64, 7);
  for (const uint64_t& word : words) prefetchForWrite(&word);
  EXPECT_EQ(words, std::vector<uint64_t>(64, 7));
}

}  // namespace
}  // namespace velmo_platform
