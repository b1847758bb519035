// The column mapping both directions start from: each column bound to its
// identifier, and the index and value lists. No Python here.
#include "velmo_bridge/tables/column_mapping.h"

#include <algorithm>
#include <string>

#include "velmo_bridge/text_helpers.h"
#include "velmo_bridge/velmo_exceptions.h"

namespace velmo_bridge {

namespace {

namespace tc = colvane::type_codes;

// How a refusal of the whole table ends: " (<method>: columns '<name>', ...)".
std::string columnsPlace(const TransferCall& call, const std::vector<ColumnOptions>& options) {
  // Builds the tail of a refusal message, e.g. method "read" over columns named a and b gives "
  // (read: columns 'a', 'b')". It uses the singular "column" only when there is exactly one
  // option.
  std::string text = std::string(" (") + call.method + (options.size() == 1 ? ": column" : ": columns");
  // The first name is preceded by " '" and each later one by ", '", so the names come out
  // comma-separated with no trailing separator.
  const char* separator = " '";
  for (const ColumnOptions& o : options) {
    text += separator + toUtf8Lenient(o.column_name) + "'";
    separator = ", '";
  }
  return text + ")";
}

// Parameters and variables are the numeric kinds; their storage type then chooses between Int and
// Double below.
bool isNumericType(int32_t type) { return type == IdentifierType::Parameter || type == IdentifierType::Variable; }

// The transfer type a column made for the identifier gets, and its column
// type (the transfer type's); false when no column can carry the identifier.
bool identifierColumnTypes(const ColumnMapping& m, int32_t storage, colvane::ColumnTypeCode& column,
                           TransferType& transfer) {
  const int32_t type = m.identifier_type;
  // The calendar test comes first, so a calendar mapping gets Datetime whatever its identifier
  // type.
  if (m.calendar) {
    transfer = TransferType::Datetime;
  } else if (isNumericType(type) && storage == Storage::Int) {
    transfer = TransferType::Int;
  } else if (isNumericType(type)) {
    transfer = TransferType::Double;
  } else if (type == IdentifierType::ElementValued || type == IdentifierType::StringValued ||
             type == IdentifierType::Index) {
    transfer = TransferType::String;
  } else {
    transfer = TransferType::None;
  }
  // The column type is taken from the transfer type even for None, so `column` is always set, also
  // when false is returned.
  column = factsOf(transfer).column;
  return transfer != TransferType::None;
}

// The identifiers of the columns, in column order.
std::vector<std::u16string> identifierNames(const std::vector<ColumnOptions>& options) {
  std::vector<std::u16string> names;
  names.reserve(options.size());
  for (const ColumnOptions& o : options) names.push_back(o.identifier_name);
  return names;
}

// createColumnMappingOver with the identifiers of the columns (`names`).
void mapColumns(const std::vector<ColumnOptions>& options, const std::vector<std::u16string>& names,
                const std::vector<std::u16string>& index_domain, std::vector<ColumnMapping>& mappings,
                std::vector<int32_t>& index_list, std::vector<int32_t>& value_list, const TransferCall& call) {
  // Every index of the domain must be one of the table's identifiers; a missing one refuses the
  // whole table, naming all its columns.
  for (const std::u16string& index : index_domain) {
    if (std::find(names.begin(), names.end(), index) == names.end()) {
      refuseTransfer("[createColumnMapping] Domain index " + toUtf8Lenient(index) + " not present in table" +
                     columnsPlace(call, options));
    }
  }

  mappings.clear();
  mappings.reserve(options.size());
  for (size_t c = 0; c < options.size(); ++c) {
    const ColumnOptions& o = options[c];
    ColumnMapping& m = mappings.emplace_back();
    m.identifier_name = o.identifier_name;
    // Each column gets a handler of its own, even when two columns bind the same identifier.
    m.handler = makeIOHandler(o.identifier_name);
    m.identifier_type = m.handler->identifierType();
    const int32_t type = m.identifier_type;
    // Set-like and element-valued identifiers carry elements; only these get a range handler, and
    // only when the handler names a range.
    m.element_valued = isSetLikeType(type) || type == IdentifierType::ElementValued;
    if (m.element_valued) {
      const std::u16string range = m.handler->rangeName();
      if (!range.empty()) {
        m.range_handler = makeIOHandler(range);
        raiseIfFailed(call, *m.range_handler);
      }
    }
    // A set-like identifier's calendar flag comes from its own handler; any other takes its
    // range's.
    m.calendar = isSetLikeType(type) ? m.handler->isCalendar() : m.handler->rangeIsCalendar();
    // Attributes, range and calendar as the runtime tells them, or nothing.
    raiseIfFailed(call, *m.handler);
    // Two columns of one identifier both take the first one's name.
    const auto first = std::find_if(options.begin(), options.end(),
                                    [&](const ColumnOptions& other) { return other.identifier_name == o.identifier_name; });
    // find_if always meets at least `o` itself, so `first` is never end; the earliest column of
    // the identifier supplies the extend type and the column name.
    m.extend_type = first->extend_type;
    m.column_name = first->column_name;
    // The types are filled in every time; an identifier no column can carry is refused only when
    // its column asks for validation, and otherwise keeps transfer type None.
    if (!identifierColumnTypes(m, m.handler->storageType(), m.column_type, m.transfer_type) && o.validate) {
      refuseTransfer("[createColumnMapping] Invalid identifier type " + std::to_string(type) + " for identifier '" +
                     toUtf8Lenient(o.identifier_name) + "'");
    }
  }

  // Run after every mapping exists: an Index column whose identifier is outside the domain is
  // refused.
  for (const ColumnMapping& m : mappings) {
    if (m.identifier_type == IdentifierType::Index &&
        std::find(index_domain.begin(), index_domain.end(), m.identifier_name) == index_domain.end()) {
      refuseTransfer("[createColumnMapping] Index " + toUtf8Lenient(m.identifier_name) +
                     " is not in the index domain of the identifiers");
    }
  }

  index_list.clear();
  value_list.clear();
  // For each domain index, in domain order, this records the position of the first column bound to
  // it; the check above guarantees a match. Example: names {i, j, x} and domain {j, i} give {1,
  // 0}.
  for (const std::u16string& index : index_domain) {
    index_list.push_back(static_cast<int32_t>(std::find(names.begin(), names.end(), index) - names.begin()));
  }
  // Every non-Index column is a value column, in column order; in the example, if x is not an
  // Index, the value list is {2}.
  for (size_t c = 0; c < mappings.size(); ++c) {
    if (mappings[c].identifier_type != IdentifierType::Index) value_list.push_back(static_cast<int32_t>(c));
  }
}

}  // namespace

void createColumnMapping(HandleAccount api, const std::vector<ColumnOptions>& options,
                         std::vector<std::u16string>& index_domain, std::vector<ColumnMapping>& mappings,
                         std::vector<int32_t>& index_list, std::vector<int32_t>& value_list,
                         const TransferCall& call) {
  // Derives the shared domain from the columns' identifiers, overwriting `index_domain`, before
  // mapping; createColumnMappingOver instead maps over a domain the caller supplies.
  const std::vector<std::u16string> names = identifierNames(options);
  getSharedIndexDomain(api, names, index_domain);
  mapColumns(options, names, index_domain, mappings, index_list, value_list, call);
}

void createColumnMappingOver(const std::vector<ColumnOptions>& options,
                             const std::vector<std::u16string>& index_domain, std::vector<ColumnMapping>& mappings,
                             std::vector<int32_t>& index_list, std::vector<int32_t>& value_list,
                             const TransferCall& call) {
  mapColumns(options, identifierNames(options), index_domain, mappings, index_list, value_list, call);
}

void addColumnFor(colvane::ArrowTable& table, int32_t position, ColumnMapping& mapping) {
  const colvane::ColumnDescriptor descriptor{position, mapping.identifier_type, mapping.column_type,
                                             toUtf8(mapping.column_name)};
  // No default value: a row the column skips stays null.
  mapping.writable = table.addColumn(descriptor, colvane::DefaultValue{});
}

// True only when every value column asks for validation; an empty value list gives true, and index
// columns are never consulted.
bool validationOf(const std::vector<ColumnOptions>& options, const std::vector<int32_t>& value_list) {
  for (const int32_t v : value_list) {
    if (!options[v].validate) return false;
  }
  return true;
}

// Maps a table's column type back to a transfer type: both float widths go to Double, every listed
// integer width (signed or unsigned) to Int, and unlisted codes to None.
TransferType transferTypeOfColumn(colvane::ColumnTypeCode code) {
  switch (code) {
    case tc::kDouble:
    case tc::kFloat:
      return TransferType::Double;
    case tc::kInt:
    case tc::kInt8:
    case tc::kInt16:
    case tc::kInt64:
    case tc::kUInt8:
    case tc::kUInt16:
    case tc::kUInt32:
    case tc::kUInt64:
      return TransferType::Int;
    case tc::kBool:
      return TransferType::Bool;
    case tc::kString:
    case tc::kLargeString:
      return TransferType::String;
    case tc::kTimestamp:
    case tc::kDate32:
    case tc::kDate64:
      return TransferType::Datetime;
    default:
      return TransferType::None;
  }
}

void assignTransferTypes(const std::vector<colvane::ColumnDescriptor>& columns, std::vector<ColumnMapping>& mappings) {
  // Columns and mappings are paired by position; mappings beyond the table's columns keep the
  // transfer types they had.
  const size_t n = std::min(columns.size(), mappings.size());
  for (size_t c = 0; c < n; ++c) {
    mappings[c].transfer_type = transferTypeOfColumn(columns[c].type_code);
  }
}

}  // namespace velmo_bridge
