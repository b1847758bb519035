// Index domains, handle lists and the shared index domain against the
// stand-in runtime, with the data handle count kept in step on every path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin_session.h"
#include "velmo_bridge/index_domains.h"
#include "velmo_bridge/text_helpers.h"
#include "velmo_bridge/velmo_exceptions.h"

namespace velmo_bridge {
namespace {

using testing_support::StandinSession;
using Names = std::vector<std::u16string>;

class IndexDomains : public StandinSession {
 protected:
  HandleAccount account(bool extraFlag = false) { return HandleAccount(currentInterface(), count, extraFlag); }

  std::u16string nameOf(int32_t h) {
    char16_t buffer[256] = {};
    WideInterface::StringRecord record{256, buffer};
    EXPECT_EQ(runtime().AttributeName(h, &record), 1);
    return buffer;
  }
  bool alive(int32_t h) {
    int32_t type = 0;
    return runtime().AttributeType(h, &type) == 1;
  }
  int32_t flagsOf(int32_t h) {
    int32_t flags = -1;
    runtime().AttributeFlagsGet(h, &flags);
    return flags;
  }

  int32_t count = 0;
};

TEST_F(IndexDomains, EachKindLoadsItsSetsAndDeletesThem) {
  const int32_t p = handle(u"p"), e = handle(u"e");
  std::vector<int32_t> loaded;
  {
    VelmoDeclarationDomain declaration;
    declaration.load(p);
    EXPECT_EQ(declaration.full_dimension, 2);
    EXPECT_EQ(declaration.sliced_dimension, 2);
    EXPECT_EQ(declaration.sliced_offset, 0);
    EXPECT_EQ(nameOf(declaration.handles[0]), u"i");
    EXPECT_EQ(nameOf(declaration.handles[1]), u"j");
    EXPECT_EQ(declaration.handles[2], 0);
    const VelmoRootDomain roots(p);
    EXPECT_EQ(nameOf(roots.handles[0]), u"I");
    EXPECT_EQ(nameOf(roots.handles[1]), u"J");
    const VelmoCallDomain call(p);
    EXPECT_EQ(nameOf(call.handles[1]), u"J");
    for (const VelmoDomain* d : {static_cast<const VelmoDomain*>(&declaration), static_cast<const VelmoDomain*>(&roots),
                                 static_cast<const VelmoDomain*>(&call)}) {
      EXPECT_EQ(flagsOf(d->handles[0]), DomainHandleFlag);
      EXPECT_EQ(flagsOf(d->handles[1]), DomainHandleFlag);
      loaded.insert(loaded.end(), {d->handles[0], d->handles[1]});
    }
    VelmoRangeDomain range;
    range.load(e);
    EXPECT_EQ(range.sliced_dimension, 1);
    EXPECT_EQ(range.full_dimension, 0);
    EXPECT_EQ(nameOf(range.handles[0]), u"J");
    loaded.push_back(range.handles[0]);
    // An identifier without element range leaves the range domain empty.
    VelmoRangeDomain none;
    none.load(p);
    EXPECT_EQ(none.sliced_dimension, 0);
    EXPECT_EQ(none.handles[0], 0);
    // Loading handle 0 reads nothing.
    VelmoDeclarationDomain nothing;
    nothing.load(0);
    EXPECT_EQ(nothing.full_dimension, 0);
  }
  for (const int32_t h : loaded) EXPECT_FALSE(alive(h)) << h;
}

// On a sliced handle the flag step counts from the start of the list, while
// sliced positions start at sliced_offset.
TEST_F(IndexDomains, SlicedPositionsStartAtTheOffset) {
  int32_t a = 0;
  ASSERT_EQ(runtime().SetNameToElement(handle(u"I"), u"a", &a), 1);
  const int32_t slicing[2] = {a, 0};
  int32_t sliced = 0;
  ASSERT_EQ(runtime().IdentifierHandleCreate(u"p", nullptr, slicing, DefaultHandleFlags, &sliced), 1);
  VelmoDeclarationDomain domain;
  domain.load(sliced);
  EXPECT_EQ(domain.full_dimension, 2);
  EXPECT_EQ(domain.sliced_dimension, 1);
  EXPECT_EQ(domain.sliced_offset, 1);
  EXPECT_EQ(flagsOf(domain.handles[0]), DomainHandleFlag);
  EXPECT_NE(flagsOf(domain.handles[1]), DomainHandleFlag);
  int32_t y = 0;
  ASSERT_EQ(runtime().SetNameToElement(handle(u"J"), u"y", &y), 1);
  EXPECT_EQ(domain.elementName(0, y), u"y");
  hooks->reset();
  EXPECT_EQ(domain.elementName(1, y), u"");
  EXPECT_EQ(domain.elementName(-1, y), u"");
  EXPECT_EQ(hooks->calls("VelmoSetElementToNameW"), 0);
  EXPECT_EQ(domain.elementName(0, 999), u"");
}

// Names longer than the first 256-unit record are asked for again.
TEST_F(IndexDomains, ElementNamesAreReadWhole) {
  const std::u16string pair = u"\U0001F600";
  const int32_t set = handle(u"I");
  VelmoDeclarationDomain domain;
  domain.load(handle(u"p"));
  for (const std::u16string& name : {std::u16string(255, u'a'), std::u16string(256, u'b'),
                                     std::u16string(254, u'c') + pair + u"c", std::u16string(3000, u'd')}) {
    int32_t element = 0, created = 0;
    ASSERT_EQ(runtime().SetElementNumber(set, name.c_str(), 1, &element, &created), 1);
    hooks->reset();
    EXPECT_EQ(domain.elementName(0, element), name);
    EXPECT_EQ(hooks->calls("VelmoSetElementToNameW"), name.size() < 256 ? 1 : 2);
  }
}

// A failed dimension query leaves the counts 0 while the domain query still
// hands out sets: they are deleted all the same, on destruction and when
// the domain is loaded again.
TEST_F(IndexDomains, SetsOfAFailedDimensionQueryAreDeleted) {
  const int32_t p = handle(u"p");
  std::vector<int32_t> loaded;
  {
    VelmoDeclarationDomain domain;
    hooks->failNext("VelmoAttributeDimension", 1, 17);
    domain.load(p);
    EXPECT_EQ(domain.full_dimension, 0);
    ASSERT_NE(domain.handles[0], 0);
    ASSERT_NE(domain.handles[1], 0);
    loaded = {domain.handles[0], domain.handles[1]};
    domain.load(p);
    EXPECT_EQ(domain.sliced_dimension, 2);
    for (const int32_t h : loaded) EXPECT_FALSE(alive(h)) << h;
    loaded = {domain.handles[0], domain.handles[1]};
    hooks->failNext("VelmoAttributeDimension", 1, 17);
    const VelmoRootDomain roots(p);
    EXPECT_EQ(roots.full_dimension, 0);
    loaded.insert(loaded.end(), {roots.handles[0], roots.handles[1]});
  }
  for (const int32_t h : loaded) EXPECT_FALSE(alive(h)) << h;
}

TEST_F(IndexDomains, HandleListCreatesWithTheAccountsFlagsAndCountsEachHandle) {
  std::vector<int32_t> made;
  for (const bool extra : {false, true}) {
    {
      const HandleList list(account(extra), {u"p", u"s", u"I"});
      ASSERT_EQ(list.handles.size(), 3u);
      EXPECT_EQ(count, 3);
      EXPECT_EQ(nameOf(list.handles[1]), u"s");
      EXPECT_EQ(flagsOf(list.handles[0]), extra ? DefaultHandleFlags | ExtraHandleFlag : DefaultHandleFlags);
      made = list.handles;
    }
    EXPECT_EQ(count, 0);
    for (const int32_t h : made) EXPECT_FALSE(alive(h));
  }
}

// A creation that fails deletes what the list made before it.
TEST_F(IndexDomains, HandleListReleasesWhatItMadeWhenACreationFails) {
  hooks->failNext("VelmoIdentifierHandleCreateW", 1, 120, "no r", "r");
  try {
    const HandleList list(account(), {u"p", u"q", u"r", u"s"});
    FAIL() << "no error";
  } catch (const VelmoException& e) {
    EXPECT_EQ(e.error_code, 120);
    EXPECT_EQ(std::string(e.what()), "Error code: 120, message: no r");
  }
  EXPECT_EQ(count, 0);
  EXPECT_EQ(hooks->calls("VelmoIdentifierHandleDelete"), 2);
}

// A deletion that fails is reported and left counted; the rest still go.
TEST_F(IndexDomains, HandleListReportsAFailedDeletionAndGoesOn) {
  testing::internal::CaptureStderr();
  {
    const HandleList list(account(), {u"p", u"q", u"r"});
    hooks->failNext("VelmoIdentifierHandleDelete", 1, 121, "kept", "q");
  }
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(written, "Error deleting handle: Error code: 121, message: kept\n");
  EXPECT_EQ(count, 1);
  EXPECT_EQ(hooks->calls("VelmoIdentifierHandleDelete"), 3);
}

TEST_F(IndexDomains, DeclarationHandlesAreCountedUntilTheirNamesAreRead) {
  const int32_t p = handle(u"p");
  const std::vector<int32_t> sets = declarationDomainHandles(account(), p);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(domainHandleNames(account(), sets), (Names{u"i", u"j"}));
  EXPECT_EQ(count, 0);
  for (const int32_t h : sets) EXPECT_FALSE(alive(h));
  EXPECT_TRUE(declarationDomainHandles(account(), handle(u"s")).empty());
  EXPECT_EQ(count, 0);

  // A name that cannot be read: every handle is still deleted, then it raises.
  const std::vector<int32_t> again = declarationDomainHandles(account(), p);
  hooks->failNext("VelmoAttributeNameW", 1, 121, "unnamed", "i");
  EXPECT_THROW(domainHandleNames(account(), again), VelmoException);
  EXPECT_EQ(count, 0);
  for (const int32_t h : again) EXPECT_FALSE(alive(h));
}

// The shared domain of the named identifiers, or the error naming the
// first that differs; the data handle count is where it was either way.
TEST_F(IndexDomains, SharedIndexDomain) {
  struct Case {
    Names names;
    Names shared;
    const char* differing;  // null: no error
  };
  const Case cases[] = {
      {{u"p", u"q"}, {u"i", u"j"}, nullptr},
      {{u"p", u"q", u"r"}, {}, "r"},
      {{u"I", u"p", u"q"}, {u"i", u"j"}, nullptr},
      {{u"p", u"J", u"q", u"i"}, {u"i", u"j"}, nullptr},
      {{u"s", u"p"}, {}, "p"},
      {{u"s", u"unset"}, {}, nullptr},
      {{u"I", u"i", u"J", u"SubI"}, {}, nullptr},
      {{u"n", u"t", u"e"}, {u"i"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.names.front()) + " ... " + toUtf8(c.names.back()));
    Names shared{u"stale"};
    count = 5;
    if (c.differing == nullptr) {
      getSharedIndexDomain(account(), c.names, shared);
      EXPECT_EQ(shared, c.shared);
    } else {
      try {
        getSharedIndexDomain(account(), c.names, shared);
        FAIL() << "no error";
      } catch (const VelmoPyException& e) {
        EXPECT_EQ(e.error_code, 100);
        EXPECT_EQ(std::string(e.what()), std::string("[getSharedIndexDomain] Identifier ") + c.differing +
                                             " has different index domain than the first identifier");
      }
    }
    EXPECT_EQ(count, 5);
  }
}

TEST_F(IndexDomains, SharedIndexDomainRaisesTheRuntimesErrorForAnUnknownName) {
  Names shared;
  try {
    getSharedIndexDomain(account(), {u"p", u"NoSuchIdentifier"}, shared);
    FAIL() << "no error";
  } catch (const VelmoException& e) {
    EXPECT_EQ(e.error_code, 120);
  }
  EXPECT_EQ(count, 0);
  // A failure in the middle of reading a domain leaves the count too.
  hooks->failNext("VelmoAttributeDeclarationDomain", 1, 121, "no domain", "q");
  EXPECT_THROW(getSharedIndexDomain(account(), {u"p", u"q"}, shared), VelmoException);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(hooks->calls("VelmoIdentifierHandleDelete"), 1 + 2 + 2);
}

}  // namespace
}  // namespace velmo_bridge
