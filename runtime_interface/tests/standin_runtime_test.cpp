// The interface over the stand-in runtime: located by directory, bound by
// the current generation's wide names, statuses and last error passed on.
#include <gtest/gtest.h>

#include <string>

#include "velmo_platform/platform.h"
#include "velmo_runtime_interface/runtime_codes.h"
#include "velmo_runtime_interface/runtime_locator_internal.h"

using namespace velmoifc_2_21;

namespace {

// Widens byte by byte; the texts passed to it are ASCII.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

// AttributeName reports a length of 7 for "Supply": its 6 characters plus the terminator. A failed
// call returns the runtime's status instead of throwing, and APILastError then gives that same
// status as its code, with a message naming the identifier.
TEST(StandinRuntime, OpensTheExampleProjectAndReportsFailures) {
  auto ifc = getRuntimeInterface(true, STANDIN_DIR_314);
  ASSERT_NE(ifc, nullptr);
  int project = 0;
  ASSERT_EQ(ifc->ProjectOpen(wide(STANDIN_PROJECT).c_str(), &project), 1);
  int roots = 0;
  EXPECT_EQ(ifc->MeRootCount(&roots), 1);
  EXPECT_EQ(roots, 2);

  int handle = 0;
  EXPECT_EQ(ifc->IdentifierHandleCreate(u"Supply", nullptr, nullptr, DefaultHandleFlags, &handle), 1);
  int full = 0, sliced = 0;
  EXPECT_EQ(ifc->AttributeDimension(handle, &full, &sliced), 1);
  EXPECT_EQ(full, 1);
  char16_t name[256] = {};
  WideInterface::StringRecord record{256, name};
  EXPECT_EQ(ifc->AttributeName(handle, &record), 1);
  EXPECT_EQ(std::u16string(name), u"Supply");
  EXPECT_EQ(record.length, 7);
  EXPECT_EQ(ifc->IdentifierHandleDelete(handle), 1);

  // A failure comes back as the runtime's status; the last error explains it.
  const int status = ifc->IdentifierHandleCreate(u"NoSuchIdentifier", nullptr, nullptr, DefaultHandleFlags, &handle);
  EXPECT_NE(status, 1);
  int code = 0;
  char16_t text[256];
  EXPECT_EQ(ifc->APILastError(&code, text, 256), 1);
  EXPECT_EQ(code, status);
  EXPECT_NE(std::u16string(text).find(u"NoSuchIdentifier"), std::u16string::npos);

  EXPECT_NE(ifc->DLLGetTovrel(), nullptr);
  EXPECT_EQ(ifc->ProjectClose(project, 0), 1);
}

// Probing tells the two previous builds apart and reports only the bare file name.
// getRuntimeInterface gives null for either of them.
TEST(StandinRuntime, PreviousGenerationBuildsAreToldApart) {
  std::string located;
  EXPECT_EQ(probeRuntime(STANDIN_DIR_313UNI, located), RuntimeKind::Runtime313Uni);
  EXPECT_EQ(probeRuntime(STANDIN_DIR_313ASC, located), RuntimeKind::Runtime313Asc);
  EXPECT_EQ(located, "libvelmo.so");
  EXPECT_EQ(getRuntimeInterface(false, STANDIN_DIR_313UNI), nullptr);
}
