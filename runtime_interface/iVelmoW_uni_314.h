// The wide interface over the current runtime generation: UTF-16 text,
// records and value cells go to the W entry points unchanged.
#pragma once

#include <memory>

#include "runtime_interface/dynamic_lib.h"
#include "runtime_interface/entry_point_cache.h"
#include "runtime_interface/velmo_interface.h"

namespace velmoifc_2_21 {

class iVelmoW_uni_314 final : public iVelmoT<velmo_platform::WideUnit>, public iFactoryManage {
 public:
  // Loads the runtime from the name or path, then the event bus beside it.
  // Throws std::runtime_error "libvelmo not found" when the text holds no
  // "libvelmo"; load failures are not reported.
  explicit iVelmoW_uni_314(const char* runtimeLibrary);
  ~iVelmoW_uni_314() override;

  static iVelmoW_uni_314* create(const char* runtimeLibrary);
  static std::shared_ptr<iVelmoW_uni_314> createShared(const char* runtimeLibrary);

  void release() override;

#include "runtime_interface/direct_forwarding.inc"

  // Exposed for tests: whether an entry is bound.
  bool isEntryBound(Entry entry) const { return entry_points.isBound(entry); }

 private:
  velmoifc_Common::DynamicLib runtime_lib;
  velmoifc_Common::DynamicLib event_bus_lib;
  EntryPointCache entry_points;
};

}  // namespace velmoifc_2_21
