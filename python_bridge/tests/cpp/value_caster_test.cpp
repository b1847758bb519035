// The value variant's caster in an embedded interpreter: which alternative a
// Python value becomes, and how each alternative goes back.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "embedded_interpreter.h"

#include "python_types.h"
#include "velmo_test_support/case_names.h"

namespace py = pybind11;
using velmo_bridge::ValueVariant;

namespace {

// The positions the tests expect of ValueVariant's alternatives, compared against the variant's
// index().
enum Alternative : size_t { Text = 0, Double = 1, Int = 2, Object = 3 };

// A fresh dict scope with datetime imported lets the case expressions build datetime values.
py::object evaluate(const char* expression) {
  py::dict scope;
  scope["datetime"] = py::module_::import("datetime");
  return py::eval(expression, scope);
}

// The caster must accept the value both without and with conversion allowed. The variant returned
// is the one from the second load.
ValueVariant load(const py::object& value) {
  py::detail::make_caster<ValueVariant> caster;
  EXPECT_TRUE(caster.load(value, false));
  EXPECT_TRUE(caster.load(value, true));
  return py::detail::cast_op<ValueVariant>(caster);
}

struct Case {
  const char* name;
  const char* expression;
  size_t alternative;
};

class ValueCaster : public ::testing::TestWithParam<Case> {};

// An Object result must be the very Python object given, checked with `is`, not an equal copy.
TEST_P(ValueCaster, TakesTheFirstAlternativeThatFitsWithoutConversion) {
  const py::object value = evaluate(GetParam().expression);
  const ValueVariant loaded = load(value);
  ASSERT_EQ(loaded.index(), GetParam().alternative);
  if (loaded.index() == Object) {
    EXPECT_TRUE(std::get<py::object>(loaded).is(value));
  }
}

// True and False go to Int. Ints go to Int only inside the int32 range, so 2**31 and -2**31 - 1
// fall to Object. NaN and float subclasses stay Double. None, bytes, lists, datetimes and a string
// holding a lone surrogate become Object.
INSTANTIATE_TEST_SUITE_P(Values, ValueCaster,
                         ::testing::Values(Case{"Str", "'text'", Text},
                                           Case{"EmptyStr", "''", Text},
                                           Case{"Int", "7", Int},
                                           Case{"Float", "7.0", Double},
                                           Case{"True", "True", Int},
                                           Case{"False", "False", Int},
                                           Case{"LargestInt32", "2**31 - 1", Int},
                                           Case{"SmallestInt32", "-2**31", Int},
                                           Case{"JustAboveInt32", "2**31", Object},
                                           Case{"JustBelowInt32", "-2**31 - 1", Object},
                                           Case{"TwoToThe40", "2**40", Object},
                                           Case{"NaN", "float('nan')", Double},
                                           Case{"FloatSubclass", "type('F', (float,), {})(2.5)", Double},
                                           Case{"IntSubclass", "type('I', (int,), {})(3)", Int},
                                           Case{"None", "None", Object},
                                           Case{"Datetime", "datetime.datetime(2024, 1, 15)", Object},
                                           Case{"Bytes", "b'bytes'", Object},
                                           // A lone surrogate is no UTF-16 text.
                                           Case{"LoneSurrogate", "'\\ud800'", Object},
                                           Case{"List", "[1]", Object}),
                         velmo_test::ByName{});

TEST(ValueCasterValues, CarryTheirValues) {
  // The exact values survive: INT32_MIN, True as 1, and a character beyond the BMP as its
  // surrogate pair.
  EXPECT_EQ(std::get<int32_t>(load(evaluate("-2**31"))), INT32_MIN);
  EXPECT_EQ(std::get<int32_t>(load(evaluate("True"))), 1);
  EXPECT_EQ(std::get<double>(load(evaluate("2.5"))), 2.5);
  EXPECT_EQ(std::get<std::u16string>(load(evaluate("'\\u00e9\\U0001F680'"))), u"\u00e9\U0001F680");
}

TEST(ValueCasterValues, GoBackAsTheirPythonKinds) {
  const py::object object = evaluate("datetime.datetime(2024, 1, 15)");
  struct Back {
    ValueVariant value;
    const char* check;
  };
  // Each case expects the exact Python type back. A whole double such as 7.0 must come back as
  // float and not int, and a held object must come back as the identical object `o`.
  const Back cases[] = {{ValueVariant(std::u16string(u"a\u00e9")), "type(v) is str and v == 'a\\u00e9'"},
                        {ValueVariant(7.0), "type(v) is float and v == 7.0"},
                        {ValueVariant(int32_t{7}), "type(v) is int and v == 7"},
                        {ValueVariant(object), "v is o"}};
  for (const Back& c : cases) {
    py::dict scope;
    scope["v"] = py::cast(c.value);
    scope["o"] = object;
    EXPECT_TRUE(py::eval(c.check, scope).cast<bool>()) << c.check;
  }
}

}  // namespace
