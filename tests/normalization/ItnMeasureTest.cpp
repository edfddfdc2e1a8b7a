// Spoken measures written with unit symbols.
#include <gtest/gtest.h>

#include "normalization/src/itn/en/measure.hpp"
#include "tests/normalization/TnClassCases.hpp"

using tn_test::kDeclines;

namespace {

// Both a number and a listed unit are needed, so "five", "kilometers" and "five inches" all
// decline. The number may be negative or a decimal, and "point five" gets no leading zero.
// "square" turns into a raised 2 for meters but into "sq" for feet and miles, while "cubic feet"
// does take the raised 3.
TN_CLASS_TABLE(ItnMeasure, itn::en::measure::parse,
               {"five kilometers", "5 km"}, {"Five Kilometers", "5 km"}, {"one kilometer", "1 km"},
               {"five point five kilograms", "5.5 kg"}, {"point five liters", ".5 l"},
               {"minus five degrees celsius", "-5 \u00B0C"}, {"five square meters", "5 m\u00B2"},
               {"ten square feet", "10 sq ft"}, {"two square miles", "2 sq mi"},
               {"five cubic centimeters", "5 cm\u00B3"}, {"five cubic feet", "5 ft\u00B3"},
               {"sixty miles per hour", "60 mph"}, {"minus five miles per hour", "-5 mph"},
               {"sixty kilometers per hour", "60 km/h"}, {"five meters per second", "5 m/s"},
               {"five gigabits per second", "5 gbps"}, {"twelve kilograms force per square centimeter", "12 kgf/cm\u00B2"},
               {"five per square meter", "5 /m\u00B2"}, {"five per cubic meter", "5 /m\u00B3"}, {"ten percent", "10 %"},
               {"five c c", "5 cc"}, {"three kilo watt hours", "3 kWh"}, {"five hours", "5 h"},
               {"two hundred watts", "200 W"}, {"five", kDeclines}, {"five inches", kDeclines},
               {"five square inches", kDeclines}, {"kilometers", kDeclines}, {"hello kilometers", kDeclines});

TEST(ItnMeasure, UnitSymbolsAndTable) {
  using itn::en::measure::get_unit_symbol;
  // Adding or removing a unit means changing this count too.
  EXPECT_EQ(itn::en::measure::get_unit_mappings().size(), 90u);
  // The first place in the table is fixed as well: this longer name ends in "hours", which is a
  // unit of its own (h). Names are stored with a leading space.
  EXPECT_EQ(itn::en::measure::get_unit_mappings().front().first, " kilo watt hours");
  EXPECT_EQ(get_unit_symbol("kilometer"), "km");
  EXPECT_EQ(get_unit_symbol("hour"), "h");
  // Lookup ignores outer spaces.
  EXPECT_EQ(get_unit_symbol(" litres "), "l");
  EXPECT_EQ(get_unit_symbol("seconds"), "s");
  EXPECT_EQ(get_unit_symbol("deci meters"), "dm");
  EXPECT_EQ(get_unit_symbol("inch"), std::nullopt);
  // The two parts come back separately, with the sign and the decimal already in the number.
  const auto numberAndUnit = itn::en::measure::parse_number_and_unit("minus two point five meters");
  ASSERT_TRUE(numberAndUnit);
  EXPECT_EQ(numberAndUnit->first, "-2.5");
  EXPECT_EQ(numberAndUnit->second, "m");
}

}  // namespace
