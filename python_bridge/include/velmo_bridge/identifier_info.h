// One entry of the identifier table.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmo_runtime_interface/runtime_codes.h"

namespace velmo_bridge {

// The runtime's codes, by the same names as in the interface library.
using namespace velmoifc_2_21::runtime_codes;

struct identifier_info {
  int32_t me_handle = 0;
  int32_t data_handle = -1;
  int32_t me_type = 0;
  int32_t velmo_type = 0;
  int32_t dimension = 0;
  int32_t flags = 0;
  int32_t storage_type = 0;
  int32_t procedure_handle = -1;
  std::vector<int32_t> procedure_args_types;
};

using all_model_identifiers_map = std::unordered_map<std::u16string, identifier_info>;

}  // namespace velmo_bridge
