// What the tests against the stand-in runtime share: a small project of
// non-ASCII names, a road through it for any interface, and the stand-in's
// test hooks.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velmo_runtime_interface/runtime_codes.h"
#include "velmo_runtime_interface/velmo_interface.h"

// Writes a project file of the test's into the test directory and gives
// its path. One file per process: ctest runs the tests side by side.
inline std::string writeProject(const std::string& stem, const char* json) {
  const std::string file = ::testing::TempDir() + stem + "_" + std::to_string(getpid()) + ".json";
  std::ofstream(file) << json;
  return file;
}

// A set with an index, a scalar text and an indexed text, named outside
// ASCII where a code page can still hold them. Written on first use.
inline const std::string& coastProject() {
  static const std::string path = writeProject("velmo_coast_project", R"({
  "format": "velmo-standin-project/1",
  "model": {
    "name": "K\u00fcste",
    "nodes": [
      {"name": "St\u00e4dte", "type": "set", "elements": ["Z\u00fcrich", "\u00c6r\u00f8", "\u20acuro"], "index": "s"},
      {"name": "Motto", "type": "stringParameter", "value": "ab"},
      {"name": "Beiname", "type": "stringParameter", "index": ["s"],
       "data": [["Z\u00fcrich", "Limmat"], ["\u00c6r\u00f8", "\u00d8 \u20ac"]]}
    ]
  }
})");
  return path;
}

// Test hooks of the stand-in runtime (standin/README.md).
using FailNext = int (*)(const char*, int, int, const char*, const char*);
using CallCount = int (*)(const char*);

// Opens the coast project through `ifc` and reads its names back, each
// written in UTF-8 here and given to the interface as `text` encodes it for
// the interface's caller; "" when everything came back as it went in, else
// what did not.
template <class C>
std::string roadTrip(velmoifc_2_21::iVelmoT<C>& ifc,
                     const std::function<std::basic_string<C>(std::string_view utf8)>& text) {
  using namespace velmoifc_2_21::runtime_codes;
  using String = std::basic_string<C>;
  using StringRecord = typename velmoifc_2_21::iVelmoT<C>::StringRecord;
  std::string failures;
  const auto check = [&](bool ok, const std::string& what) {
    if (!ok) failures += what + "\n";
  };
  int project = 0;
  check(ifc.ProjectOpen(text(coastProject()).c_str(), &project) == 1, "ProjectOpen");
  int cities = 0;
  const String cityNames = text("St\u00e4dte");
  check(ifc.IdentifierHandleCreate(cityNames.c_str(), nullptr, nullptr, DefaultHandleFlags, &cities) == 1,
        "IdentifierHandleCreate");
  C name[64] = {};
  StringRecord record{64, name};
  check(ifc.AttributeName(cities, &record) == 1 && String(name) == cityNames &&
            record.length == static_cast<int>(cityNames.size() + 1),
        "AttributeName");
  const char* elements[] = {"Z\u00fcrich", "\u00c6r\u00f8", "\u20acuro"};
  for (int ordinal = 1; ordinal <= 3; ++ordinal) {
    record = {64, name};
    check(ifc.SetOrdinalToName(cities, ordinal, &record) == 1 && String(name) == text(elements[ordinal - 1]),
          "SetOrdinalToName " + std::to_string(ordinal));
  }
  int element = 0;
  check(ifc.SetNameToElement(cities, text("\u00c6r\u00f8").c_str(), &element) == 1 && element == 2,
        "SetNameToElement");
  const String added = text("K\u00f6ln \u20ac");
  check(ifc.SetAddElement(cities, added.c_str(), &element) == 1, "SetAddElement");
  record = {64, name};
  check(ifc.SetElementToName(cities, element, &record) == 1 && String(name) == added, "SetElementToName");

  // A text value into a record of 10 units.
  int motto = 0;
  check(ifc.IdentifierHandleCreate(text("Motto").c_str(), nullptr, nullptr, DefaultHandleFlags, &motto) == 1,
        "Motto");
  C value[16];
  std::fill(std::begin(value), std::end(value), C('#'));
  typename velmoifc_2_21::iVelmoT<C>::ValueRecord cell{};
  cell.s = {10, value};
  check(ifc.ValueRetrieve(motto, nullptr, &cell.s) == 1 && String(value, 4) == String{C('a'), C('b'), C{}, C('#')} &&
            cell.s.length == 3,
        "ValueRetrieve into 10 units");
  String assignedText = text("\u00c6r\u00f8 \u20ac");
  const StringRecord assigned{0, assignedText.data()};
  check(ifc.ValueAssign(motto, nullptr, &assigned) == 1, "ValueAssign");
  cell.s = {16, value};
  check(ifc.ValueRetrieve(motto, nullptr, &cell.s) == 1 && String(value) == assignedText, "ValueRetrieve back");

  // Five records asked for, two delivered: the other three are untouched.
  int nicknames = 0;
  check(ifc.IdentifierHandleCreate(text("Beiname").c_str(), nullptr, nullptr, DefaultHandleFlags, &nicknames) == 1,
        "Beiname");
  const String untouched(8, C('#'));
  std::vector<String> buffers(5, untouched);
  std::vector<StringRecord> records;
  for (auto& b : buffers) records.push_back({8, b.data()});
  int count = 5;
  int tuples[5] = {};
  check(ifc.ValueNextMulti(nicknames, &count, tuples, records.data()) == 1 && count == 2, "ValueNextMulti");
  const String second = text("\u00d8 \u20ac");
  check(String(buffers[0].c_str()) == text("Limmat") && String(buffers[1].c_str()) == second &&
            records[1].length == static_cast<int>(second.size() + 1),
        "ValueNextMulti texts");
  for (int i = 2; i < 5; ++i) check(buffers[i] == untouched && records[i].length == 8, "untouched record");

  // A failure names the element in the runtime's text, converted back.
  int missing = 0;
  const String stranger = text("\u00d8sterby");
  check(ifc.SetNameToElement(cities, stranger.c_str(), &missing) != 1, "SetNameToElement fails");
  int code = 0;
  C message[256];
  check(ifc.APILastError(&code, message, 256) == 1 && String(message).find(stranger) != String::npos,
        "APILastError names the element");
  check(ifc.ProjectClose(project, 0) == 1, "ProjectClose");
  return failures;
}
