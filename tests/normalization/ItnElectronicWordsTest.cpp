// Spoken e-mail and web addresses, the listed phrases, punctuation names and spelled words.
#include <gtest/gtest.h>

#include "normalization/src/itn/en/electronic.hpp"
#include "normalization/src/itn/en/punctuation.hpp"
#include "normalization/src/itn/en/whitelist.hpp"
#include "normalization/src/itn/en/word.hpp"
#include "tests/normalization/TnClassCases.hpp"

using tn_test::kDeclines;

namespace {

// Spoken signs become characters, and spelled letters or digit words join without a space, so "j
// smith" gives jsmith and "one two three" gives 123. Typed capitals survive in the host
// (Example.com), while a scheme said as "HTTPS" is written https. Words after an address are kept
// behind one space, but words in front of it make the class decline, so "send it to john dot smith
// at example dot com" has no reading here.
TN_CLASS_TABLE(ItnElectronic, itn::en::electronic::parse,
               {"john dot smith at example dot com", "john.smith@example.com"},
               {"j smith at example dot com", "jsmith@example.com"},
               {"one two three at example dot com", "123@example.com"},
               {"info at my example dot com", "info@myexample.com"},
               {"john underscore doe at mail dash box dot org", "john_doe@mail-box.org"},
               {"h t t p s colon slash slash example dot com", "https://example.com"},
               {"http colon slash slash example dot com slash docs", "http://example.com/docs"},
               {"HTTPS colon slash slash Example dot com", "https://Example.com"},
               {"w w w dot example dot com", "www.example.com"}, {"w w w . example dot com", "www.example.com"},
               {"example dot org", "example.org"}, {"Example dot com", "Example.com"},
               {"example dot com and more", "example.com and more"}, {"g mail dot com", "gmail.com"},
               {"site two dot com", "site2.com"}, {"the dot product", kDeclines}, {"meet at noon", kDeclines},
               {"hello", kDeclines},
               // A sentence around an address is no part of it.
               {"example dot com please", "example.com please"},
               {"john dot smith at example dot com please", "john.smith@example.com please"},
               {"send it to john dot smith at example dot com", kDeclines},
               {"http colon slash slash example dot com slash docs now", "http://example.com/docs now"},
               // Cuts found in the lowered text land on typed character boundaries.
               {"\u0130nfo at example dot com", "\u0130nfo@example.com"});

// The phrase is replaced and the text around it is kept, yet "the r t x card" declines although "r
// t x" alone reads. A capital at the start of "Doctor" or "For example" carries over to the
// abbreviation, whereas RTX is written the same for either case.
TN_CLASS_TABLE(ItnWhitelist, itn::en::whitelist::parse,
               {"doctor smith", "dr. smith"}, {"Doctor Smith", "Dr. Smith"}, {"For example this", "E.g. this"},
               {"r t x", "RTX"}, {"R T X", "RTX"}, {"the r t x card", kDeclines}, {"p c i e x eight", "PCIe x8"},
               {"cat five e", "CAT5e"}, {"c u d n n", "cuDNN"}, {"s and p five hundred index", "S&P 500 index"},
               {"buy at seven eleven", "buy at 7-eleven"}, {"socket l g a eleven fifty", "socket LGA 1150"},
               {"mister and misses jones", "mr. and mrs. jones"}, {"saint louis", "st. louis"},
               // Whole words only.
               {"mistery", kDeclines}, {"dismisses", kDeclines}, {"doctors", kDeclines},
               {"the doctor, please", "the dr., please"}, {"(doctor)", "(dr.)"}, {"hello", kDeclines});

// The span must be the phrase and nothing else: "doctor smith" declines here, though the table
// above rewrites it.
TN_CLASS_TABLE(ItnWhitelistSpan, itn::en::whitelist::parse_span,
               {"doctor", "dr."}, {"Doctor", "Dr."}, {"for example", "e.g."}, {"r t x", "RTX"},
               {"doctor smith", kDeclines}, {"the doctor said", kDeclines}, {"dismisses", kDeclines});

// One name per text, with case and outer spaces ignored; two names in a row decline.
TN_CLASS_TABLE(ItnPunctuation, itn::en::punctuation::parse,
               {"question mark", "?"}, {"Question Mark", "?"}, {" comma ", ","}, {"pipe", "|"}, {"back slash", "\\"},
               {"double quote", "\""}, {"ellipsis", "..."}, {"full stop", kDeclines}, {"comma comma", kDeclines});

// Single letters join the number after them and keep their case, so "bc two" declines. A sign
// typed after a number is set off by a space, and without a number there is no reading.
TN_CLASS_TABLE(ItnWord, itn::en::word::parse,
               {"b two", "b2"}, {"X Y twelve", "XY12"}, {"five.", "5 ."}, {"twenty five,", "25 ,"},
               {".", kDeclines}, {"hello.", kDeclines}, {"bc two", kDeclines}, {"b hello", kDeclines});

}  // namespace
