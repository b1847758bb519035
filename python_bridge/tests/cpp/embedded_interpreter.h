// One interpreter for a test program's whole run, started before its first
// test and finalised after its last.
#pragma once

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <memory>

namespace velmo_bridge::testing_support {

class EmbeddedInterpreter : public ::testing::Environment {
 public:
  void SetUp() override { interpreter_ = std::make_unique<pybind11::scoped_interpreter>(); }
  void TearDown() override { interpreter_.reset(); }

 private:
  std::unique_ptr<pybind11::scoped_interpreter> interpreter_;
};

inline const auto* const kEmbeddedInterpreter = ::testing::AddGlobalTestEnvironment(new EmbeddedInterpreter);

}  // namespace velmo_bridge::testing_support
