// The transfer types: how a cell crosses between a table column and a value
// buffer, one row each, with the facts the row work reads of a type. No
// Python here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "colvane/column_types.h"

namespace velmo_bridge {

// What the cells of a type name, as index cells or as the value cells of an
// element-valued identifier.
enum class CellsName : uint8_t {
  Nothing,        // no element in any row
  Elements,       // an element of any set: a text by its name, a number by its decimal name
  CalendarDates,  // an element of a calendar only, by its date
};

// How the value cell of an element-valued identifier gives its element.
enum class ValueElement : uint8_t {
  None,      // it gives none: refused with validation, else nothing is assigned
  AsIndex,   // as the type's index cells name elements (CellsName)
  ByNumber,  // by its number among the range's elements (true is 1)
};

// One row per transfer type, expanded wherever a type is turned into what
// follows from it:
//
//   ACTION(code, Name, column, names, value_element)
//
// code is the decimal "transfer-type" messages give; Name gives
// TransferType::Name; column is the colvane type code of the column that
// carries the type's cells as the module writes them (0: none); names is
// the CellsName of its cells, value_element the ValueElement of an
// element-valued identifier's value cell.
#define VELMO_FOR_EACH_TRANSFER_TYPE(ACTION)                                                     \
  ACTION(0, None, 0, Nothing, None)                                                              \
  ACTION(1, String, colvane::type_codes::kString, Elements, AsIndex)                             \
  ACTION(2, Int, colvane::type_codes::kInt, Elements, AsIndex)                                   \
  ACTION(3, Bool, colvane::type_codes::kBool, Nothing, ByNumber)                                 \
  ACTION(4, Double, colvane::type_codes::kDouble, Nothing, ByNumber)                             \
  ACTION(5, Datetime, colvane::type_codes::kTimestamp, CalendarDates, AsIndex)

// How a cell crosses between a column and a value buffer ("transfer-type";
// messages give its decimal code).
enum class TransferType : int32_t {
#define VELMO_TRANSFER_TYPE(code, Name, ...) Name = code,
  VELMO_FOR_EACH_TRANSFER_TYPE(VELMO_TRANSFER_TYPE)
#undef VELMO_TRANSFER_TYPE
};

// A transfer type's row of the table.
struct TransferFacts {
  colvane::ColumnTypeCode column;
  CellsName names;
  ValueElement value_element;
};

namespace transfer_types_detail {
// The rows by code: the codes count from 0, in order.
inline constexpr int32_t kCodes[] = {
#define VELMO_TRANSFER_CODE(code, ...) code,
    VELMO_FOR_EACH_TRANSFER_TYPE(VELMO_TRANSFER_CODE)
#undef VELMO_TRANSFER_CODE
};
inline constexpr TransferFacts kFacts[] = {
#define VELMO_TRANSFER_FACTS(code, Name, column, names, value_element) \
  {column, CellsName::names, ValueElement::value_element},
    VELMO_FOR_EACH_TRANSFER_TYPE(VELMO_TRANSFER_FACTS)
#undef VELMO_TRANSFER_FACTS
};
constexpr bool countsFromZero() {
  for (size_t k = 0; k < std::size(kCodes); ++k) {
    if (kCodes[k] != static_cast<int32_t>(k)) return false;
  }
  return true;
}
static_assert(countsFromZero(), "the transfer types' rows are in the order of their codes, from 0");
}  // namespace transfer_types_detail

constexpr const TransferFacts& factsOf(TransferType type) {
  return transfer_types_detail::kFacts[static_cast<size_t>(type)];
}

// Whether cells of the type name elements of a set (a calendar or not).
constexpr bool namesElements(TransferType type, bool calendar) {
  const CellsName names = factsOf(type).names;
  return names == CellsName::Elements || (names == CellsName::CalendarDates && calendar);
}

// The code messages print.
inline std::string codeText(TransferType type) { return std::to_string(static_cast<int32_t>(type)); }

}  // namespace velmo_bridge
