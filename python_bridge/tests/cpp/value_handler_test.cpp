// The buffered value handler against the stand-in runtime: batches as the
// runtime's call counters see them, the element caches, reading, recorded
// errors, and the transfer-buffer pool.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "handler_internals.h"
#include "standin_session.h"
#include "velmo_bridge/text_helpers.h"
#include "velmo_bridge/value_handler.h"

namespace velmo_bridge {
namespace {

using testing_support::StandinSession;
using testing_support::wide;

ValueRecord doubleCell(double x) {
  ValueRecord cell{};
  cell.d = x;
  return cell;
}

ValueRecord intCell(int64_t v) {
  ValueRecord cell{};
  setCellInteger(cell, v);
  return cell;
}

std::u16string textOf(const ValueBuffer& buffer) { return buffer.text(); }

// A tuple with the room the handler's callers give (the first entries used).
struct At {
  explicit At(int32_t first, int32_t second = 0) : at{first, second} {}
  int32_t at[kTupleRoom];
};

class ValueHandler : public StandinSession, protected HandlerInternals {
 protected:
  // Element numbers of K's elements k0.. (K starts empty: 1, 2, ...).
  void fillK(int count) { addElements(u"K", "k", count); }

  double retrieve(const std::u16string& name, std::vector<int32_t> tuple) {
    const int32_t h = handle(name);
    ValueRecord cell{};
    EXPECT_EQ(runtime().ValueRetrieve(h, tuple.empty() ? nullptr : tuple.data(), &cell), 1);
    runtime().IdentifierHandleDelete(h);
    return cell.d;
  }
};

// Batch sizes and text capacities by storage and maximum string length,
// with the length clamped to 1024..1048576.
TEST_F(ValueHandler, BatchSizesFollowStorageAndMaximumLength) {
  struct Case {
    const char16_t* identifier;
    int32_t maxLength;
    int32_t clamped, writeBatch, readBatch;
  };
  const Case cases[] = {
      {u"p", 1024, 1024, 1024, 1024},  {u"t", 1024, 1024, 1024, 64},   {u"t", 4096, 4096, 256, 64},
      {u"t", 32768, 32768, 32, 32},    {u"t", 10, 1024, 1024, 64},     {u"t", 2000000, 1048576, 1, 1},
      {u"p", 2000000, 1048576, 1024, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.identifier[0] == u't' ? "t " : "p ") << c.maxLength);
    const IOHandler h(c.identifier, c.maxLength, true, 0);
    EXPECT_EQ(h.maxStringLength(), c.clamped);
    EXPECT_EQ(h.writeBatch(), c.writeBatch);
    EXPECT_EQ(h.readBatch(), c.readBatch);
    EXPECT_EQ(h.maxReadBatch(), c.readBatch);
    EXPECT_EQ(textCapacity(h.value()), h.stringStorage() ? c.clamped : 1024);
    EXPECT_EQ(h.value().kind(), h.storageType());
    EXPECT_EQ(h.value().tupleLength(), h.slicedDimension());
  }
}

TEST_F(ValueHandler, ReadsItsAttributesOnceAndOwnsItsHandle) {
  int32_t deleted = 0;
  {
    const auto h = makeIOHandler(u"n");
    deleted = h->handle();
    EXPECT_NE(deleted, 0);
    EXPECT_EQ(createdHandle(*h), deleted);
    EXPECT_EQ(h->identifierType(), 30);
    EXPECT_EQ(h->storageType(), Storage::Int);
    EXPECT_EQ(fullDimension(*h), 1);
    EXPECT_EQ(h->slicedDimension(), 1);
    EXPECT_NE(transferBuffer(*h), nullptr);
    int32_t flags = 0;
    EXPECT_EQ(runtime().AttributeFlagsGet(deleted, &flags), 1);
    EXPECT_EQ(flags, DefaultHandleFlags);
    // Bool storage is held as Int.
    EXPECT_EQ(makeIOHandler(u"flag")->storageType(), Storage::Int);
    // The given flags are added to the default ones.
    const IOHandler extra(u"n", 1024, true, ExtraHandleFlag);
    EXPECT_EQ(runtime().AttributeFlagsGet(extra.handle(), &flags), 1);
    EXPECT_EQ(flags, DefaultHandleFlags | ExtraHandleFlag);
  }
  int32_t type = 0;
  EXPECT_NE(runtime().AttributeType(deleted, &type), 1) << "the handler deleted its handle";
  // An accessor over another handle reads it and deletes nothing.
  const int32_t own = handle(u"e");
  {
    const IdentifierAccessor reader(own);
    EXPECT_EQ(reader.identifierType(), IdentifierType::ElementValued);
    EXPECT_EQ(createdHandle(reader), 0);
  }
  EXPECT_EQ(runtime().AttributeType(own, &type), 1);
}

// Without a handle nothing touches a buffer and nothing is recorded.
TEST_F(ValueHandler, UnknownIdentifierHasNoHandleAndAnswersFalse) {
  const auto h = makeIOHandler(u"NoSuchIdentifier");
  EXPECT_EQ(h->handle(), 0);
  EXPECT_EQ(transferBuffer(*h), nullptr);
  EXPECT_EQ(h->identifierType(), 0);
  EXPECT_EQ(h->storageType(), 0);
  EXPECT_EQ(h->slicedDimension(), 0);
  EXPECT_FALSE(h->queueValue(At(1).at, doubleCell(1.5), true));
  EXPECT_FALSE(h->flush());
  EXPECT_FALSE(h->nextValue(h->value()));
  EXPECT_EQ(h->elementNumber("a", false), 0);
  EXPECT_EQ(lastErrorCode(*h), 0);
  EXPECT_EQ(lastErrorText(*h), u"");
  for (const char* entry : {"VelmoValueAssignW", "VelmoValueAssignMultiW", "VelmoValueNextMultiW",
                            "VelmoValueRetrieveW", "VelmoSetAddElementRecursiveMulti"}) {
    EXPECT_EQ(hooks->calls(entry), 0) << entry;
  }
}

// One ValueAssignMulti of 1024 entries at the 1024th value with automatic
// flushing; none without it until flush.
TEST_F(ValueHandler, ValuesGoInBatchesOfTheWriteBatch) {
  fillK(1100);
  for (const bool automatic : {true, false}) {
    SCOPED_TRACE(automatic ? "automatic" : "by flush");
    hooks->reset();
    {
      const auto h = makeIOHandler(u"w");
      for (int32_t k = 1; k <= 1024; ++k) {
        ASSERT_TRUE(h->queueValue(At(k).at, doubleCell(k + 0.5), automatic));
        if (k == 1023) {
          EXPECT_EQ(hooks->calls("VelmoValueAssignMultiW"), 0);
        }
      }
      EXPECT_EQ(hooks->batches("VelmoValueAssignMultiW"), automatic ? std::vector<int>{1024} : std::vector<int>{});
      EXPECT_EQ(h->pendingTotal(), automatic ? 0 : 1024);
      EXPECT_TRUE(h->flush());
      EXPECT_EQ(hooks->batches("VelmoValueAssignMultiW"), std::vector<int>{1024});
      // What is left is sent when the handler goes.
      h->queueValue(At(1100).at, doubleCell(9), automatic);
    }
    EXPECT_EQ(hooks->batches("VelmoValueAssignMultiW"), (std::vector<int>{1024, 1}));
    EXPECT_EQ(retrieve(u"w", {1024}), 1024.5);
    EXPECT_EQ(retrieve(u"w", {1100}), 9);
  }
}

// Membership 1 of a set goes as an element addition, before the values of
// the same flush; anything else (a double 1.0 too) is an ordinary value.
TEST_F(ValueHandler, SetMembershipIsSentAsElementAdditionsFirst) {
  const auto h = makeIOHandler(u"SubI");
  ASSERT_EQ(h->identifierType(), IdentifierType::Subset);
  const auto root = makeIOHandler(u"I");
  const int32_t b = root->elementNumber("b", true), c = root->elementNumber("c", true);
  ASSERT_NE(b, 0);
  ASSERT_NE(c, 0);
  EXPECT_TRUE(h->queueValue(At(b).at, intCell(1), false));
  EXPECT_TRUE(h->queueValue(At(c).at, intCell(1), false));
  EXPECT_EQ(h->pendingElements(), 2);
  // Removing b in the same batch: the addition goes first, so b ends out.
  EXPECT_TRUE(h->queueValue(At(b).at, intCell(0), false));
  EXPECT_TRUE(h->queueValue(At(c).at, doubleCell(1.0), false));
  EXPECT_EQ(h->pendingValues(), 2);
  EXPECT_EQ(h->pendingTotal(), 4);
  EXPECT_TRUE(h->flush());
  EXPECT_EQ(hooks->batches("VelmoSetAddElementRecursiveMulti"), std::vector<int>{2});
  EXPECT_EQ(hooks->batches("VelmoValueAssignMultiW"), std::vector<int>{2});
  // b was removed after it was added; c's 1.0 reads as the integer 0.
  EXPECT_EQ(card(u"SubI"), 1);
}

TEST_F(ValueHandler, ScalarValuesAreAssignedAtOnce) {
  const auto h = makeIOHandler(u"s");
  EXPECT_TRUE(h->queueValue(nullptr, doubleCell(4.25), false));
  EXPECT_EQ(hooks->calls("VelmoValueAssignW"), 1);
  EXPECT_EQ(h->pendingTotal(), 0);
  EXPECT_EQ(retrieve(u"s", {}), 4.25);
  ASSERT_EQ(h->value().kind(), Storage::Double);
  h->value().setDouble(8);
  EXPECT_TRUE(h->assignScalar(h->value()));
  EXPECT_EQ(retrieve(u"s", {}), 8);
}

// A value of 1024 units or more is buffered as its first 1023.
TEST_F(ValueHandler, StringValuesAreCutToTheMaximumLength) {
  const std::u16string longText(1500, u'x');
  {
    const auto h = makeIOHandler(u"t");
    ASSERT_TRUE(h->stringStorage());
    ValueRecord cell{};
    cell.s = {static_cast<int32_t>(longText.size()), const_cast<char16_t*>(longText.c_str())};
    const int32_t a = 1, b = 2;
    EXPECT_TRUE(h->queueValue(At(a).at, cell, false));
    EXPECT_EQ(transferBuffer(*h)->values[0].s.length, 1024);
    cell.s = {3, const_cast<char16_t*>(u"two")};
    EXPECT_TRUE(h->queueValue(At(b).at, cell, false));
    EXPECT_TRUE(h->flush());
  }
  const auto reader = makeIOHandler(u"t");
  ASSERT_TRUE(reader->nextValue(reader->value()));
  EXPECT_EQ(textOf(reader->value()), std::u16string(1023, u'x'));
  EXPECT_EQ(reader->value().asUtf8(), std::string(1023, 'x'));
  ASSERT_TRUE(reader->nextValue(reader->value()));
  EXPECT_EQ(textOf(reader->value()), u"two");
  EXPECT_FALSE(reader->nextValue(reader->value()));
}

// A cut never ends inside a surrogate pair: not the handler's when it
// buffers a value, nor the runtime's when it cuts one to the read slot.
TEST_F(ValueHandler, StringCutsEndOnAWholeCharacter) {
  const std::u16string pair = u"\U0001F600";
  const std::u16string across = std::u16string(1022, u'x') + pair + u"y";  // the pair at units 1022 and 1023
  const std::u16string before = std::u16string(1021, u'x') + pair + u"y";  // the pair at 1021 and 1022
  const std::u16string kept = std::u16string(1022, u'x');
  {
    const auto h = makeIOHandler(u"t");
    for (const std::u16string* text : {&across, &before}) {
      ValueRecord cell{};
      cell.s = {static_cast<int32_t>(text->size()), const_cast<char16_t*>(text->c_str())};
      EXPECT_TRUE(h->queueValue(At(text == &across ? 1 : 2).at, cell, false));
    }
    EXPECT_EQ(std::u16string(transferBuffer(*h)->values[0].s.text), kept);
    EXPECT_EQ(std::u16string(transferBuffer(*h)->values[1].s.text), before.substr(0, 1023));
    // The runtime takes them both.
    EXPECT_TRUE(h->flush());
  }
  // Stored whole, each read as its cut.
  const int32_t a = 1;
  for (const char16_t* name : {u"t", u"ts"}) {
    SCOPED_TRACE(toUtf8(name));
    const int32_t h = handle(name);
    StringRecord whole{static_cast<int32_t>(across.size()), const_cast<char16_t*>(across.c_str())};
    ASSERT_EQ(runtime().ValueAssign(h, std::u16string(name) == u"t" ? &a : nullptr, &whole), 1);
    runtime().IdentifierHandleDelete(h);
    const auto reader = makeIOHandler(name);
    ASSERT_TRUE(reader->nextValue(reader->value()));
    EXPECT_EQ(textOf(reader->value()), kept);
    EXPECT_EQ(reader->value().asUtf8(), std::string(1022, 'x'));
  }
}

// After a failed element addition the assignments stay queued while the
// entry count starts again; the queues are flushed before a slot would
// overflow, never written past.
TEST_F(ValueHandler, QueuesNeverOverflowAfterAFailedElementAddition) {
  fillK(3000);
  const auto h = makeIOHandler(u"SubK");
  for (int32_t k = 1; k <= 10; ++k) h->queueValue(At(k).at, intCell(1), true);
  for (int32_t k = 101; k <= 700; ++k) h->queueValue(At(k).at, intCell(0), true);
  hooks->failNext("VelmoSetAddElementRecursiveMulti", 1, 132, "refused");
  EXPECT_FALSE(h->flush());
  EXPECT_EQ(lastErrorCode(*h), 132);
  EXPECT_EQ(lastErrorText(*h), u"SubK: refused (error 132)");
  EXPECT_EQ(h->pendingValues(), 600);
  EXPECT_EQ(h->pendingElements(), 0);
  EXPECT_EQ(h->pendingTotal(), 0);
  EXPECT_TRUE(hooks->batches("VelmoValueAssignMultiW").empty());

  // 1000 more: the value slots are full after 424 of them.
  for (int32_t k = 1001; k <= 2000; ++k) ASSERT_TRUE(h->queueValue(At(k).at, intCell(0), true)) << k;
  EXPECT_EQ(hooks->batches("VelmoValueAssignMultiW"), std::vector<int>{1024});
  EXPECT_EQ(h->pendingValues(), 576);
  h->flush();
  EXPECT_EQ(hooks->batches("VelmoValueAssignMultiW"), (std::vector<int>{1024, 576}));

  // Without automatic flushing the element slots fill up too.
  for (int32_t k = 1; k <= 1025; ++k) ASSERT_TRUE(h->queueValue(At(k).at, intCell(1), false)) << k;
  EXPECT_EQ(hooks->batches("VelmoSetAddElementRecursiveMulti"), std::vector<int>{1024});
  EXPECT_EQ(h->pendingElements(), 1);
  h->flush();
  EXPECT_EQ(card(u"SubK"), 1025);

  // A queue that stays full after the flush refuses the entry.
  for (int32_t k = 1977; k <= 3000; ++k) ASSERT_TRUE(h->queueValue(At(k).at, intCell(0), false));
  const int32_t member = 2000, next = 1;
  ASSERT_TRUE(h->queueValue(At(member).at, intCell(1), false));
  hooks->failNext("VelmoSetAddElementRecursiveMulti", 1, 132, "refused");
  EXPECT_FALSE(h->queueValue(At(next).at, intCell(0), false));
  EXPECT_EQ(h->pendingValues(), 1024);
  EXPECT_EQ(lastErrorCode(*h), 132);
}

// Both caches are keyed by the name as given; the runtime sees it trimmed,
// once per distinct name; a miss is tried again.
TEST_F(ValueHandler, ElementCachesKeyTheUncleanedName) {
  const auto h = makeIOHandler(u"I");
  const int32_t a = h->elementNumber("a", true);
  ASSERT_NE(a, 0);
  EXPECT_EQ(h->elementNumber(" a", true), a);
  EXPECT_EQ(h->elementNumber("\xEF\xBB\xBF" "a\t", true), a);
  // A name cleaning changes is looked up as it is first: two calls each.
  EXPECT_EQ(hooks->calls("VelmoSetNameToElementW"), 5);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(h->elementNumber("a", true), a);
    EXPECT_EQ(h->elementNumber(" a", false), a);
  }
  EXPECT_EQ(hooks->calls("VelmoSetNameToElementW"), 5);
  EXPECT_EQ(hooks->calls("VelmoSetElementNumberW"), 0);
  EXPECT_EQ(utf8NamesKept(*h), 3u);
  EXPECT_EQ(wideNamesKept(*h), 3u);
  EXPECT_EQ(h->elementNumber(u"a", true), a);

  // A name the set lacks: 0 when only looked up, tried again next time.
  EXPECT_EQ(h->elementNumber("zz", true), 0);
  EXPECT_EQ(h->elementNumber("zz", true), 0);
  EXPECT_EQ(hooks->calls("VelmoSetNameToElementW"), 7);
  EXPECT_FALSE(h->failure().failed) << "a name the set lacks is no failure";
  EXPECT_EQ(card(u"I"), 3);
  // Otherwise it is created, and its membership queued as an addition.
  const int32_t zz = h->elementNumber(" zz ", false);
  EXPECT_NE(zz, 0);
  EXPECT_EQ(h->pendingElements(), 1);
  EXPECT_EQ(h->elementNumber("zz", false), zz);
  EXPECT_EQ(hooks->calls("VelmoSetElementNumberW"), 2);
  EXPECT_TRUE(h->flush());
  EXPECT_EQ(card(u"I"), 4);
  // Empty names and identifiers that are not sets resolve nothing.
  EXPECT_EQ(h->elementNumber("", false), 0);
  EXPECT_EQ(makeIOHandler(u"p")->elementNumber("a", false), 0);
  EXPECT_EQ(hooks->calls("VelmoSetElementNumberW"), 2);
}

TEST_F(ValueHandler, NamesTheSetHoldsAsTheyAreFindTheirOwnElements) {
  // Blanks holds " a", "a", "tab\there" and "\xEF\xBB\xBF" "bom": names
  // that cleaning would change, beside the one it would make of the first.
  const auto h = makeIOHandler(u"Blanks");
  const int32_t spaced = h->elementNumber(" a", true);
  const int32_t plain = h->elementNumber("a", true);
  ASSERT_NE(spaced, 0);
  ASSERT_NE(plain, 0);
  EXPECT_NE(spaced, plain);
  EXPECT_EQ(h->elementToName(spaced), " a");
  EXPECT_NE(h->elementNumber("tab\there", true), 0);
  EXPECT_NE(h->elementNumber("\xEF\xBB\xBF" "bom", false), 0);
  // A name the set lacks is cleaned first, as ever.
  EXPECT_EQ(h->elementNumber("a ", false), plain);
  EXPECT_TRUE(h->flush());
  EXPECT_EQ(card(u"Blanks"), 4);
  EXPECT_FALSE(h->failure().failed);
}

// Names at the edges of the quick route for plain ASCII: each reaches the
// set as cleaning leaves it, and reads back so.
TEST_F(ValueHandler, NamesAtTheEdgesOfPlainAsciiReachTheSetCleaned) {
  struct Case {
    std::string given, kept;
  };
  const std::string longest(kTrimmedNameUnits, 'x');
  const Case cases[] = {
      {"plain", "plain"},
      {longest, longest},
      {longest + "y", longest},
      {" spaced ", "spaced"},
      {"del\x7F", "del\x7F"},
      {"ctl\x1F" "in", "ctl in"},
      {"\ttab", "tab"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
  };
  const auto h = makeIOHandler(u"K");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const int32_t element = h->elementNumber(c.given, false);
    ASSERT_NE(element, 0);
    EXPECT_EQ(makeIOHandler(u"K")->elementToName(element), c.kept);
    EXPECT_EQ(h->elementNumber(c.kept, false), element);
  }
  EXPECT_TRUE(h->flush());
  EXPECT_EQ(card(u"K"), static_cast<int32_t>(std::size(cases)) - 1);
}

// A name longer than the first room the read gives is asked for again, and
// kept whole, its multi-byte characters as well.
TEST_F(ValueHandler, LongNamesAreReadWhole) {
  std::u16string name;
  for (int k = 0; k < 300; ++k) name += k % 3 == 0 ? u'\u00E9' : k % 3 == 1 ? u'\u20AC' : u'n';
  const int32_t set = handle(u"K");
  int32_t element = 0, created = 0;
  ASSERT_EQ(runtime().SetElementNumber(set, name.c_str(), 1, &element, &created), 1);
  runtime().IdentifierHandleDelete(set);
  const auto h = makeIOHandler(u"K");
  EXPECT_EQ(h->elementToName(element), toUtf8(name));
  EXPECT_EQ(h->elementToName(element), toUtf8(name));
  EXPECT_EQ(hooks->calls("VelmoSetElementToNameW"), 2);
}

// The runtime reports a name, number or moment a set lacks and a lookup
// that failed alike: each is no element, never a failure, whatever its
// code, and is asked again next time.
TEST_F(ValueHandler, LookupsThatFailAreMisses) {
  struct Lookup {
    const char* entry;
    std::function<bool(IOHandler&)> found;  // looks up something the set holds
  };
  const std::vector<Lookup> lookups = {
      {"VelmoSetNameToElementW", [](IOHandler& h) { return h.elementNumber("b", true) != 0; }},
      // A number the set holds: its name, then the element of that name.
      {"VelmoSetElementToNameW", [](IOHandler& h) { return h.holdsElement(2); }},
      {"VelmoSetNameToElementW", [](IOHandler& h) { return h.holdsElement(2); }},
      {"VelmoSetDateToElement",
       [](IOHandler& h) {
         int32_t element = 0;
         return h.dateToElement(2024, 1, 15, 0, 0, 0, element) == 1 && element != 0;
       }},
  };
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.entry);
    const auto h = makeIOHandler(std::string(l.entry) == "VelmoSetDateToElement" ? u"Days" : u"I");
    for (const int32_t code : {17, 130, 136}) {
      hooks->failNext(l.entry, 1, code);
      EXPECT_FALSE(l.found(*h));
      EXPECT_FALSE(h->failure().failed);
    }
    EXPECT_TRUE(l.found(*h));
  }
  const auto h = makeIOHandler(u"I");
  EXPECT_EQ(h->elementNumber("nowhere", true), 0);
  EXPECT_FALSE(h->holdsElement(99));
  EXPECT_FALSE(h->holdsElement(0));
  EXPECT_FALSE(makeIOHandler(u"SubI")->holdsElement(2));  // b is in I, not in its subset
  EXPECT_TRUE(makeIOHandler(u"SubI")->holdsElement(1));
  EXPECT_FALSE(h->failure().failed);
}

TEST_F(ValueHandler, NewElementsOfASubsetBecomeMembers) {
  const auto h = makeIOHandler(u"SubI");
  const int32_t fresh = h->elementNumber("fresh", false);
  ASSERT_NE(fresh, 0);
  h->flush();
  EXPECT_EQ(card(u"SubI"), 2);
  EXPECT_EQ(card(u"I"), 4);
}

TEST_F(ValueHandler, ElementNamesComeFromTheDeclarationDomainAndAreCached) {
  const auto h = makeIOHandler(u"I");
  EXPECT_EQ(h->elementToName(0), "");
  EXPECT_EQ(hooks->calls("VelmoSetElementToNameW"), 0);
  const int32_t b = h->elementNumber("b", true);
  EXPECT_EQ(h->elementToName(b), "b");
  EXPECT_EQ(h->elementToName(b), "b");
  EXPECT_EQ(hooks->calls("VelmoSetElementToNameW"), 1);
  EXPECT_EQ(declarationDomain(*h).sliced_dimension, 1);
  // A failed lookup gives "" and is tried again; it is noted as a failure.
  EXPECT_EQ(h->elementToName(999), "");
  EXPECT_EQ(h->elementToName(999), "");
  EXPECT_EQ(hooks->calls("VelmoSetElementToNameW"), 3);
  EXPECT_TRUE(h->failure().failed);
  EXPECT_EQ(makeIOHandler(u"p")->elementToName(1), "");
  EXPECT_EQ(hooks->calls("VelmoSetElementToNameW"), 3);
}

// Both calendar tests share one cached answer; sets, indices and the
// range of an element parameter each take their route.
TEST_F(ValueHandler, CalendarTests) {
  struct Case {
    const char16_t* identifier;
    bool calendar, rangeCalendar;
  };
  const Case cases[] = {
      {u"Days", true, false}, {u"d", true, false}, {u"I", false, false}, {u"SubI", false, false},
      {u"p", false, false},   {u"ed", false, true}, {u"e", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.identifier));
    {
      const auto h = makeIOHandler(c.identifier);
      EXPECT_EQ(h->isCalendar(), c.calendar);
      EXPECT_EQ(h->isCalendar(), c.calendar);
    }
    const auto h = makeIOHandler(c.identifier);
    EXPECT_EQ(h->rangeIsCalendar(), c.rangeCalendar);
  }
  EXPECT_EQ(makeIOHandler(u"e")->rangeName(), u"J");
  EXPECT_EQ(makeIOHandler(u"p")->rangeName(), u"");
}

TEST_F(ValueHandler, DatesBecomeCalendarElements) {
  const int32_t day15 = makeIOHandler(u"Days")->elementNumber("2024-01-15", true);
  ASSERT_NE(day15, 0);
  for (const char16_t* calendar : {u"Days", u"d"}) {
    SCOPED_TRACE(toUtf8(calendar));
    const auto h = makeIOHandler(calendar);
    int32_t element = 777;
    EXPECT_EQ(h->dateToElement(2024, 1, 15, 13, 30, 0, element), 1);
    EXPECT_EQ(element, day15);
    element = 777;
    EXPECT_EQ(h->dateToElement(2024, 2, 1, 0, 0, 0, element), 136);
    EXPECT_EQ(element, 777);
  }
  // The index reaches its calendar through its root domain.
  const auto index = makeIOHandler(u"d");
  index->isCalendar();
  EXPECT_NE(index->calendarSet(), index->handle());
  int32_t element = 777;
  EXPECT_EQ(makeIOHandler(u"I")->dateToElement(2024, 1, 15, 0, 0, 0, element), 0);
  EXPECT_EQ(element, 777);
}

// Reading: batches of 1024 for numbers, 64 for strings; false for ever
// after the last value.
TEST_F(ValueHandler, NextValueReadsInBatches) {
  fillK(2500);
  {
    const auto writer = makeIOHandler(u"w");
    const auto texts = makeIOHandler(u"tw");
    for (int32_t k = 1; k <= 2500; ++k) writer->queueValue(At(k).at, doubleCell(k * 0.5), true);
    ValueRecord cell{};
    const std::u16string text = u"v";
    cell.s = {1, const_cast<char16_t*>(text.c_str())};
    for (int32_t k = 1; k <= 100; ++k) texts->queueValue(At(k).at, cell, true);
  }
  hooks->reset();
  const auto h = makeIOHandler(u"w");
  int32_t expected = 0;
  while (h->nextValue(h->value())) {
    ++expected;
    ASSERT_EQ(h->value().tuple()[0], expected);
    ASSERT_EQ(h->value().value().d, expected * 0.5);
  }
  EXPECT_EQ(expected, 2500);
  EXPECT_FALSE(h->nextValue(h->value()));
  EXPECT_EQ(hooks->batches("VelmoValueNextMultiW"), (std::vector<int>{1024, 1024, 452, 0}));
  EXPECT_EQ(lastErrorCode(*h), RuntimeErrorCode::EndOfValues);
  EXPECT_EQ(lastErrorText(*h), u"");

  hooks->reset();
  const auto strings = makeIOHandler(u"tw");
  int read = 0;
  while (strings->nextValue(strings->value())) {
    ++read;
    ASSERT_EQ(textOf(strings->value()), u"v");
  }
  EXPECT_EQ(read, 100);
  EXPECT_EQ(hooks->batches("VelmoValueNextMultiW"), (std::vector<int>{64, 36, 0}));
}

TEST_F(ValueHandler, NextBatchHandsOutWhatNextValueLeft) {
  fillK(2500);
  {
    const auto writer = makeIOHandler(u"w");
    for (int32_t k = 1; k <= 2500; ++k) writer->queueValue(At(k).at, doubleCell(k * 0.5), true);
  }
  const auto h = makeIOHandler(u"w");
  ASSERT_TRUE(h->nextValue(h->value()));
  const int32_t* tuples = nullptr;
  const ValueRecord* cells = nullptr;
  std::vector<int32_t> counts;
  int32_t next = 2;
  for (int32_t n; (n = h->nextBatch(tuples, cells)) > 0;) {
    counts.push_back(n);
    for (int32_t i = 0; i < n; ++i, ++next) {
      ASSERT_EQ(tuples[i], next);
      ASSERT_EQ(cells[i].d, next * 0.5);
    }
  }
  EXPECT_EQ(counts, (std::vector<int32_t>{1023, 1024, 452}));
  EXPECT_EQ(h->nextBatch(tuples, cells), 0);
  EXPECT_FALSE(h->nextValue(h->value()));
  EXPECT_FALSE(h->failure().failed);

  // A reading that fails midway hands out nothing more, and says so.
  const auto failing = makeIOHandler(u"w");
  hooks->failAfter("VelmoValueNextMultiW", 1, 1, 17, "lost");
  EXPECT_EQ(failing->nextBatch(tuples, cells), 1024);
  EXPECT_EQ(failing->nextBatch(tuples, cells), 0);
  ASSERT_TRUE(failing->failure().failed);
  EXPECT_EQ(failing->failure().code, 17);
  EXPECT_EQ(makeIOHandler(u"s")->nextBatch(tuples, cells), 0) << "a scalar reads by nextValue";
}

TEST_F(ValueHandler, NextValueGivesEachStorageItsForm) {
  const auto ints = makeIOHandler(u"n");
  ASSERT_TRUE(ints->nextValue(ints->value()));
  EXPECT_EQ(ints->value().asInt(), -5);
  EXPECT_EQ(cellInteger(ints->value().value()), -5);
  ASSERT_TRUE(ints->nextValue(ints->value()));
  EXPECT_EQ(ints->value().asInt(), 7);
  EXPECT_FALSE(ints->nextValue(ints->value()));

  const auto doubles = makeIOHandler(u"p");
  ASSERT_TRUE(doubles->nextValue(doubles->value()));
  EXPECT_EQ(doubles->value().tupleLength(), 2);
  EXPECT_EQ(doubles->value().value().d, 1.5);

  // The out buffer takes the handler's kind, whatever it was built for.
  const auto texts = makeIOHandler(u"t");
  ValueBuffer numbers(Storage::Double, 1024, 0);
  ASSERT_TRUE(texts->nextValue(numbers));
  EXPECT_EQ(numbers.kind(), Storage::String);
  EXPECT_EQ(numbers.asUtf8(), "alpha");

  // An indexed identifier without values: false at once.
  const auto empty = makeIOHandler(u"empty");
  EXPECT_FALSE(empty->nextValue(empty->value()));
  EXPECT_FALSE(empty->nextValue(empty->value()));
}

// A scalar yields one value, then false for ever; a missing one is recorded
// as 124 without a text and still yields the empty value.
TEST_F(ValueHandler, ScalarsYieldOneValue) {
  struct Case {
    const char16_t* identifier;
    int32_t code;
  };
  for (const Case& c : {Case{u"s", 0}, Case{u"ts", 0}, Case{u"unset", RuntimeErrorCode::NoValue}}) {
    SCOPED_TRACE(toUtf8(c.identifier));
    hooks->reset();
    const auto h = makeIOHandler(c.identifier);
    ASSERT_TRUE(h->nextValue(h->value()));
    EXPECT_EQ(h->value().tupleLength(), 0);
    if (h->stringStorage()) {
      EXPECT_EQ(textOf(h->value()), u"hello");
    } else {
      EXPECT_EQ(h->value().value().d, c.code == 0 ? 2.5 : 0.0);
    }
    EXPECT_EQ(lastErrorCode(*h), c.code);
    EXPECT_EQ(lastErrorText(*h), u"");
    for (int again = 0; again < 3; ++again) EXPECT_FALSE(h->nextValue(h->value()));
    EXPECT_EQ(hooks->calls("VelmoValueRetrieveW"), 1);
  }
}

// Both codes for "no value" end a reading as its end does and make a
// scalar's retrieve no value; any other code is a failure.
TEST_F(ValueHandler, EitherNoValueCodeEndsAReading) {
  for (const int32_t code : {RuntimeErrorCode::NoValue, RuntimeErrorCode::EndOfValues, 121}) {
    SCOPED_TRACE(code);
    const auto indexed = makeIOHandler(u"p");
    hooks->failNext("VelmoValueNextMultiW", 1, code, "none");
    EXPECT_FALSE(indexed->nextValue(indexed->value()));
    EXPECT_EQ(indexed->failure().failed, code == 121);
    const auto scalar = makeIOHandler(u"s");
    hooks->failNext("VelmoValueRetrieveW", 1, code, "none");
    ASSERT_TRUE(scalar->nextValue(scalar->value()));
    EXPECT_EQ(scalar->value().value().d, 0.0);
    EXPECT_EQ(scalar->failure().failed, code == 121);
  }
}

// A runtime failure is recorded with the identifier's name, the runtime's
// text and its code; nothing is raised.
TEST_F(ValueHandler, FailuresAreRecordedNotRaised) {
  const auto h = makeIOHandler(u"I");
  hooks->failNext("VelmoSetElementNumberW", 1, 130, "no such element");
  EXPECT_EQ(h->elementNumber("new", false), 0);
  EXPECT_EQ(lastErrorCode(*h), 130);
  EXPECT_EQ(lastErrorText(*h), u"I: no such element (error 130)");

  const auto reader = makeIOHandler(u"p");
  hooks->failNext("VelmoValueNextMultiW", 1, 121, "read refused");
  EXPECT_FALSE(reader->nextValue(reader->value()));
  EXPECT_EQ(lastErrorText(*reader), u"p: read refused (error 121)");
  EXPECT_FALSE(reader->nextValue(reader->value()));

  const auto scalar = makeIOHandler(u"s");
  hooks->failNext("VelmoValueAssignW", 1, 125, "wrong value");
  EXPECT_FALSE(scalar->queueValue(nullptr, doubleCell(1), true));
  EXPECT_EQ(lastErrorCode(*scalar), 125);

  // A failed batch: the flush and the automatic flush answer false.
  const auto writer = makeIOHandler(u"p");
  writer->queueValue(At(1, 1).at, doubleCell(3), false);
  hooks->failNext("VelmoValueAssignMultiW", 1, 123, "outside");
  EXPECT_FALSE(writer->flush());
  EXPECT_EQ(lastErrorText(*writer), u"p: outside (error 123)");

  EXPECT_EQ(h->captureLastError(), 123);
  EXPECT_EQ(lastErrorText(*h), u"I: outside (error 123)");
  for (const int32_t quiet : {RuntimeErrorCode::NoValue, RuntimeErrorCode::EndOfValues}) {
    hooks->failNext("VelmoValueCard", 1, quiet, "quiet");
    int32_t n = 0;
    runtime().ValueCard(h->handle(), &n);
    EXPECT_EQ(h->captureLastError(), quiet);
    EXPECT_EQ(lastErrorText(*h), u"");
  }
}

// The most recently returned buffer is taken first; the pool grows only to
// the most handlers alive at once.
TEST_F(ValueHandler, TransferBuffersArePooledLastInFirstOut) {
  std::vector<const TransferBuffer*> first;
  {
    const auto a = makeIOHandler(u"p"), b = makeIOHandler(u"q"), c = makeIOHandler(u"r");
    first = {transferBuffer(*a), transferBuffer(*b), transferBuffer(*c)};
    EXPECT_EQ(std::set<const TransferBuffer*>(first.begin(), first.end()).size(), 3u);
  }
  // Given back in the order a, b, c (the reverse of their destruction).
  {
    auto x = makeIOHandler(u"p");
    EXPECT_EQ(transferBuffer(*x), first[0]);
    auto y = makeIOHandler(u"p");
    EXPECT_EQ(transferBuffer(*y), first[1]);
    auto z = makeIOHandler(u"p");
    EXPECT_EQ(transferBuffer(*z), first[2]);
    const auto fourth = makeIOHandler(u"p");
    EXPECT_EQ(std::count(first.begin(), first.end(), transferBuffer(*fourth)), 0);
    first.push_back(transferBuffer(*fourth));
    y.reset();
    EXPECT_EQ(transferBuffer(*makeIOHandler(u"q")), first[1]);
  }
  // A handler that does not use the pool has a buffer of its own.
  const IOHandler own(u"p", 1024, false, 0);
  EXPECT_NE(transferBuffer(own), nullptr);
  EXPECT_EQ(std::count(first.begin(), first.end(), transferBuffer(own)), 0);
  const auto pooled = makeIOHandler(u"p");
  EXPECT_EQ(std::count(first.begin(), first.end(), transferBuffer(*pooled)), 1);
}

}  // namespace
}  // namespace velmo_bridge
