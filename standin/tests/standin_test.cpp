/*
 * Implements the harness behind the tests. Transport keeps one runtime library loaded for the
 * whole process, and around each test it resets the runtime's hooks and opens the example project,
 * then closes it and resets again. The helpers wrap single entry calls and record any failure
 * together with the runtime's last error code and text.
 */
#include "standin_test.h"

namespace standin_test {

// Keeps code units below 0x80 and writes '?' for every other, so a surrogate pair gives two
// question marks; the result is used only in failure messages.
std::string utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::string Runtime::lastErrorText() const {
  const auto [code, text] = lastError();
  return std::to_string(code) + ": " + utf8(text);
}

Runtime& Transport::rt() {
  // A function-local static, so the library is loaded on first use, shared by every test and
  // unloaded at process exit.
  static Runtime runtime(kDir314 + "/libvelmo3.so");
  return runtime;
}

void Transport::SetUp() {
  // Resetting before the open gives each test the same starting state. If the open fails, ASSERT
  // ends SetUp with project still 0, so TearDown skips the close.
  rt().call<void>("StandinReset");
  ASSERT_EQ(rt().call("VelmoProjectOpenW", std::u16string(kTransport.begin(), kTransport.end()).c_str(), &project), 1)
      << rt().lastErrorText();
}

void Transport::TearDown() {
  if (project != 0) {
    EXPECT_EQ(rt().call("VelmoProjectClose", project, 0), 1);
  }
  rt().call<void>("StandinReset");
}

int Transport::handle(const std::u16string& name, const int* domain, const int* slicing) const {
  int h = 0;
  EXPECT_EQ(rt().call("VelmoIdentifierHandleCreateW", name.c_str(), domain, slicing, DefaultHandleFlags, &h), 1)
      << utf8(name) << ": " << rt().lastErrorText();
  return h;
}

int Transport::node(const std::u16string& name) const {
  int n = 0;
  EXPECT_EQ(rt().call("VelmoMeOpenNodeW", name.c_str(), 0, &n), 1) << utf8(name) << ": " << rt().lastErrorText();
  return n;
}

int Transport::element(int set, const std::u16string& name) const {
  int e = 0;
  EXPECT_EQ(rt().call("VelmoSetNameToElementW", set, name.c_str(), &e), 1) << utf8(name) << ": " << rt().lastErrorText();
  return e;
}

// Passes only if the status equals code and the runtime's stored last error holds the same code
// with non-empty text.
std::u16string Transport::expectFailure(int status, int code) const {
  const auto [lastCode, text] = rt().lastError();
  EXPECT_EQ(status, code) << utf8(text);
  EXPECT_EQ(lastCode, code);
  EXPECT_FALSE(text.empty());
  return text;
}

std::pair<std::vector<int>, std::vector<VR>> Transport::readAll(int h, int tupleLength, int batch) const {
  std::vector<int> tuples;
  std::vector<VR> cells;
  // Leaves room for at least one int per tuple, so scalar handles with a tuple length of 0 still
  // get a non-empty buffer.
  std::vector<int> t(size_t(batch) * std::max(tupleLength, 1));
  std::vector<VR> v(static_cast<size_t>(batch));
  for (;;) {
    int n = batch;
    const int status = rt().call("VelmoValueNextMultiW", h, &n, t.data(), v.data());
    // The first status other than 1 ends the read and must be end-of-values with nothing
    // delivered.
    if (status != 1) {
      EXPECT_EQ(status, code::EndOfValues) << rt().lastErrorText();
      EXPECT_EQ(n, 0);
      return {tuples, cells};
    }
    tuples.insert(tuples.end(), t.begin(), t.begin() + size_t(n) * tupleLength);
    cells.insert(cells.end(), v.begin(), v.begin() + n);
  }
}

double Transport::number(int h, std::vector<int> tuple) const {
  VR cell{};
  // An empty tuple passes a null pointer, which is how scalars are addressed.
  EXPECT_EQ(rt().call("VelmoValueRetrieveW", h, static_cast<const int*>(tuple.empty() ? nullptr : tuple.data()), &cell), 1)
      << rt().lastErrorText();
  return cell.d;
}

void Transport::assign(int h, std::vector<int> tuple, double value) const {
  VR cell{};
  cell.d = value;
  EXPECT_EQ(rt().call("VelmoValueAssignW", h, static_cast<const int*>(tuple.empty() ? nullptr : tuple.data()),
                      static_cast<const VR*>(&cell)),
            1)
      << rt().lastErrorText();
}

int Transport::card(int h) const {
  // Starts at -1 so that a failed call shows up as an impossible card.
  int n = -1;
  EXPECT_EQ(rt().call("VelmoValueCard", h, &n), 1) << rt().lastErrorText();
  return n;
}

}  // namespace standin_test
