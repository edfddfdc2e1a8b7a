/*
 * Checks the spoken English that three parsers give for telephone numbers, serial codes and street
 * addresses. Rows in the tables pair a written form with its exact reading, or with kDeclines
 * where the parser must refuse the text. The refusals matter as much as the readings, since they
 * fix where each parser's claim on a piece of text ends.
 */
#include <gtest/gtest.h>

#include "normalization/src/tn/en/address.hpp"
#include "normalization/src/tn/en/serial.hpp"
#include "normalization/src/tn/en/telephone.hpp"
#include "tests/normalization/TnClassCases.hpp"

using tn_test::kDeclines;

namespace {

// Separators are what make a phone number: 555-123-4567 reads digit by digit with a comma between
// groups, while the same digits unbroken decline. The 800 of a lettered number is read as a number
// instead, and its letters must be capitals.
TN_CLASS_TABLE(Telephone, tn::en::telephone::parse,
               {"(555) 123-4567", "five five five, one two three, four five six seven"},
               {"555-123-4567", "five five five, one two three, four five six seven"},
               {"555.123.4567", "five five five, one two three, four five six seven"},
               {"+1 555 123 4567", "plus one, five five five, one two three, four five six seven"},
               {"+44 (20) 7946 0958", "plus four four, two zero, seven nine four six, zero nine five eight"},
               {"555-1234", "five five five, one two three four"},
               {"1-800-FLOWERS", "one, eight hundred, FLOWERS"}, {"1-800-CALL-NOW", "one, eight hundred, CALL NOW"},
               {"5551234567", kDeclines}, {"+15551234567", kDeclines}, {"12-3456", kDeclines},
               {"1-800-flowers", kDeclines}, {"555-123-4567 ext 8", kDeclines}, {"", kDeclines},
               {"1-99999999999999999999-CALL", kDeclines});

TEST(Telephone, GroupsCloseAtSeparatorsOnly) {
  // The plus is dropped without closing a group, so 12 and 3 join into 123.
  EXPECT_EQ(tn::en::telephone::split_phone_groups("(555) 12+3-4567"),
            (std::vector<std::string>{"555", "123", "4567"}));
  // Separators with no digits between them yield no empty groups.
  EXPECT_TRUE(tn::en::telephone::split_phone_groups("--").empty());
}

// Digits after letters are read singly unless they make a round hundred: X100 is one hundred, X105
// is one zero five. A slash becomes per and capitalises the unit after it.
TN_CLASS_TABLE(Serial, tn::en::serial::parse,
               {"ABC123", "ABC one two three"}, {"A1B2", "A one B two"}, {"R2D2", "R two D two"},
               {"X100", "X one hundred"}, {"X105", "X one zero five"}, {"B3", "B three"}, {"AB-12", "AB-twelve"},
               {"2021-ABC", "two thousand twenty one-ABC"}, {"12345", "one two three four five"},
               {"0123", "zero one two three"}, {"#1", "hash one"}, {"12/B", "twelve per B"}, {"5/s", "five per S"},
               {"\u20AC5", "euro five"}, {"B2", kDeclines}, {"A1", kDeclines}, {"X0", kDeclines},
               {"ABC", kDeclines}, {"A.1", kDeclines}, {"", kDeclines},
               {"X100000000000000000000", kDeclines}, {"99999999999999999999/B", kDeclines});

// House numbers are read in pairs, so 1905 gives nineteen zero five, whereas ZIP digits are read
// singly. Only the capital IL expands to its state; the lowercase ca stays as written.
TN_CLASS_TABLE(Address, tn::en::address::parse,
               {"123 Main St", "one twenty three Main Street"},
               {"123 N Main St", "one twenty three North Main Street"}, {"350 5th Ave", "three fifty fifth Avenue"},
               {"1600 Maple Ave", "sixteen hundred Maple Avenue"}, {"1905 Oak Dr", "nineteen zero five Oak Drive"},
               {"105 Elm ST", "one zero five Elm Street"},
               {"123 Main St, Springfield, IL 12345",
                "one twenty three Main Street, Springfield, Illinois one two three four five"},
               {"12 Elm Rd, ca 10001", "twelve Elm Road, ca one zero zero zero one"},
               {"123 Main Street", kDeclines}, {"123 Main St.", kDeclines}, {"1600 Maple Ave NW", kDeclines},
               {"221B Oak St", kDeclines}, {"123, Main St", kDeclines}, {"123 N", kDeclines}, {"", kDeclines},
               {"99999999999 Main St", kDeclines},
               // After the street type only city words, states, ZIP codes and commas belong to the
               // address; other text declines, so that it is not swallowed unread.
               {"123 Main St, Springfield, IL 12345!", kDeclines}, {"9 Elm Rd, Dover, DE 1234", kDeclines},
               {"9 Elm Rd, Dover and 5 dogs", kDeclines}, {"9 Elm Rd, Dover and more", "nine Elm Road, Dover and more"},
               {"5 Oak Ln, costs $1,234.56", kDeclines});

}  // namespace
