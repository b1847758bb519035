// The runtime's codes as this runtime defines them: node types, identifier
// types, storage, node attributes, argument kinds, the walk's root
// positions and error codes. Callers keep their own copy of the ones they
// test; a test checks that the module's copy agrees.
#pragma once

namespace velmo_standin {

namespace node_type {
inline constexpr int Set = 1, Index = 4, Parameter = 10, ElementParameter = 11, StringParameter = 12,
                     Variable = 20, Procedure = 100, Model = 300, Library = 301, Section = 302;
}

namespace ident_type {
inline constexpr int RootSet = 1, Subset = 2, Index = 60, Parameter = 30, ElementParameter = 31,
                     StringParameter = 32, Variable = 40;
}

namespace storage {
inline constexpr int Double = 1, Int = 2, Bool = 3, String = 4;
}

namespace attr {
inline constexpr int Text = 1, Comment = 2, IndexDomain = 3, Default = 4, Unit = 5, SubsetOf = 10,
                     Index = 11, CalendarBegin = 12, CalendarEnd = 13, TimeUnit = 14, Arguments = 20,
                     Action = 21, Prefix = 30, Range = 60;
}

// An argument type is its kind (the low four bits) OR flags (bits 0x10 to
// 0x70) OR Optional.
namespace arg_kind {
inline constexpr int Double = 1, Int = 2, String = 4, KindMask = 0x0F, Flags = 0x70, Optional = 0x80;
}

// Root positions a walk opens before and after visiting the tree: accepted
// with node 0.
namespace walk_position {
inline constexpr int Begin = 41830374, End = 41830386;
}

namespace code {
inline constexpr int NoProject = 101, ProjectUnreadable = 102, ProjectNotJson = 103, ProjectInvalid = 104,
                     UnknownProject = 105, BadArgument = 110, BadText = 111, UnknownIdentifier = 120,
                     InvalidHandle = 121, NoData = 122, OutsideDomain = 123, NoValue = 124, BadValue = 125,
                     WrongIdentifier = 126, NoElementRange = 127, UnknownElement = 130, InvalidElement = 131,
                     FixedElements = 132, BadOrdinal = 133, DuplicateName = 134, NotCalendar = 135,
                     OutsideCalendar = 136, BadDate = 137, EndOfValues = 145, UnknownProcedure = 150,
                     InvalidProcedure = 151, ArgumentMismatch = 152, InvalidRequest = 155, NotSupported = 160,
                     Internal = 170, NumbersExhausted = 171, UnknownNode = 201, NodeTypeUnknown = 202, AttributeNotOfType = 203,
                     AttributeReadOnly = 204, UnknownNodeName = 205, UnknownNodeType = 206, BadRootPosition = 207,
                     UnknownAttribute = 208;
}

}  // namespace velmo_standin
