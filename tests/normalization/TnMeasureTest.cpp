/*
 * Pins the spoken English that the measure parser gives for a number followed by a unit, and the
 * inputs it must refuse. A single table hands tn::en::measure::parse to TN_CLASS_TABLE with pairs
 * of written text and expected words, where kDeclines stands for no reading. A change in unit
 * names, plural choice or number wording shows up as a mismatch in one of these pairs.
 */
#include <gtest/gtest.h>

#include "normalization/src/tn/en/measure.hpp"
#include "tests/normalization/TnClassCases.hpp"

using tn_test::kDeclines;

namespace {

// The unit is singular only after a bare integer one: "1 km" and "-1 km" give "kilometer", while
// "0 km" and "1.0 km" give "kilometers". A hyphen or a trailing x joins the unit to the number and
// keeps it singular, as in "2.5-inch". A missing whole part is spoken as zero, so ".5 kg" starts
// with "zero point". Grouping commas are dropped before reading. The last case is 2 x 10^21 - 1,
// the largest integer with words: its top group is 1999, read as "nineteen hundred ninety nine
// quintillion".
TN_CLASS_TABLE(Measure, tn::en::measure::parse,
               {"5 km", "five kilometers"}, {"5km", "five kilometers"}, {"5 m", "five meters"},
               {"5 mm", "five millimeters"}, {"1.5 kg", "one point five kilograms"},
               {"1.0 km", "one point zero kilometers"}, {".5 kg", "zero point five kilograms"},
               {"-2.5 \u00B0C", "minus two point five degrees Celsius"}, {"1 km", "one kilometer"},
               {"0 km", "zero kilometers"}, {"-1 km", "minus one kilometer"},
               {"101 km", "one hundred and one kilometers"}, {"10 sq ft", "ten square feet"},
               {"60 mph", "sixty miles per hour"}, {"5 m/s", "five meters per second"},
               {"100\u00B0C", "one hundred degrees Celsius"}, {"100 \u00B0C", "one hundred degrees Celsius"},
               {"1 \u00B0C", "one degree Celsius"}, {"100 C", "one hundred degrees Celsius"},
               {"50%", "fifty percent"}, {"0.5%", "zero point five percent"}, {"1 lbs", "one pound"},
               {"1995 s", "one thousand nine hundred and ninety five seconds"},
               {"5 million km", "five million kilometers"}, {"2 Thousand mi", "two thousand miles"},
               {"1,000 km", "one thousand kilometers"},
               {"2.5-inch", "two point five inch"}, {"1.5x", "one point five x"}, {"1.5X", "one point five x"},
               {"1,000.5-foot", "one thousand point five foot"}, {"10x20 m2", "ten by twenty square meters"},
               {"3X4 m\u00B3", "three by four cubic meters"},
               {"5 kg/m\u00B3", "five kilograms per cubic meter"}, {"100/s", "one hundred per second"},
               {"5 km/s", "five kilometers per second"},
               {"5m", kDeclines}, {"5g", kDeclines}, {"5-km", kDeclines}, {"1990 s", kDeclines},
               {"5 km\u00B2", kDeclines}, {"10 x 20 m2", kDeclines}, {"5. km", kDeclines},
               {"1.2.3 km", kDeclines}, {"about 5 km", kDeclines}, {"km", kDeclines}, {"", kDeclines},
               {"5 parsecs", kDeclines}, {"5/parsec", kDeclines},
               // Integers beyond the number-word tables decline in every form instead of being read.
               {"2,000,000,000,000,000,000,000 km", kDeclines}, {"-99999999999999999999999 kg", kDeclines},
               {"2000000000000000000000.5-inch", kDeclines}, {"2000000000000000000000x2 m2", kDeclines},
               {"2000000000000000000000 million km", kDeclines}, {"2000000000000000000000/s", kDeclines},
               {"1999999999999999999999 m", "nineteen hundred ninety nine quintillion nine hundred ninety nine "
                                            "quadrillion nine hundred ninety nine trillion nine hundred ninety nine "
                                            "billion nine hundred ninety nine million nine hundred ninety nine "
                                            "thousand nine hundred and ninety nine meters"});

}  // namespace
