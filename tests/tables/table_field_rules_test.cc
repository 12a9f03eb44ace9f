// DefineField: which definitions pass, which code refuses the others, and
// the order in which the rules are tested.

#include <gtest/gtest.h>

#include "testing/case_name.h"

#include <string>

#include "tables/table.h"

namespace tables {
namespace {

// Runs DefineField over a table of definitions and checks both the code it returns and the field
// list it leaves behind. Each case goes into slot 5 of a fresh list where that slot already holds
// a field, so a filled slot can be told from an untouched one, and the remaining slots are checked
// to be still empty. Many cases sit right next to a limit, and the last ones break several rules
// at once to pin down which rule is tested first. A separate test covers the slot number itself.
struct RuleCase {
  const char* name;
  char type;
  int length;
  int decimals;
  ResultCode expected;
};

class FieldRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(FieldRuleTest, GivesExpectedCodeAndFillsSlotOnlyOnSuccess) {
  const RuleCase& c = GetParam();
  FieldDefList list;
  // No case uses the name OLD, so a refused call that still wrote its name into the slot would be
  // noticed.
  list[5] = FieldDef{"OLD", 'L', 1, 0};
  EXPECT_EQ(DefineField(c.name, c.type, c.length, c.decimals, list, 5),
            c.expected);
  if (c.expected == kOk) {
    // Ten characters of a name are kept: ABCDEFGHIJK is stored as ABCDEFGHIJ. The empty name also
    // goes through substr, which accepts position 0 of an empty string.
    EXPECT_EQ(list[5].name, std::string(c.name).substr(0, 10));
    EXPECT_EQ(list[5].type, c.type);
    EXPECT_EQ(list[5].length, c.length);
    EXPECT_EQ(list[5].decimals, c.decimals);
  } else {
    EXPECT_EQ(list[5].name, "OLD");
    EXPECT_EQ(list[5].type, 'L');
    EXPECT_EQ(list[5].length, 1);
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 5) {
      EXPECT_TRUE(list[i].name.empty() && list[i].type == 0) << i;
    }
  }
}

// The limit on decimals of an N field is the smaller of 15 and length - 2. Length 17 gives 15 by
// both, so 15 passes; length 18 with 16 meets length - 2 but not 15; length 5 allows 3 at most.
INSTANTIATE_TEST_SUITE_P(
    Rules, FieldRuleTest,
    ::testing::Values(
        // Names.
        RuleCase{"ACCTNO", 'C', 3, 0, kOk},
        RuleCase{"A1_B2_C3", 'C', 3, 0, kOk},
        RuleCase{"ABCDEFGHIJ", 'C', 3, 0, kOk},
        RuleCase{"ABCDEFGHIJK", 'C', 3, 0, kOk},    // cut to 10, then tested
        RuleCase{"ABCDEFGHIJk", 'C', 3, 0, kOk},    // the bad 11th is cut off
        RuleCase{"", 'C', 3, 0, kOk},
        RuleCase{"acctno", 'C', 3, 0, kBadFieldName},
        RuleCase{"Acctno", 'C', 3, 0, kBadFieldName},
        RuleCase{"_ACCT", 'C', 3, 0, kBadFieldName},
        RuleCase{"1ACCT", 'C', 3, 0, kBadFieldName},
        RuleCase{"ACCT NO", 'C', 3, 0, kBadFieldName},
        RuleCase{"ACCT-NO", 'C', 3, 0, kBadFieldName},
        // Type letters.
        RuleCase{"F", 'c', 3, 0, kBadTypeLetter},
        RuleCase{"F", 'X', 3, 0, kBadTypeLetter},
        RuleCase{"F", '\0', 3, 0, kBadTypeLetter},
        // Lengths.
        RuleCase{"F", 'C', 1, 0, kOk},
        RuleCase{"F", 'C', 254, 0, kOk},
        RuleCase{"F", 'C', 255, 0, kBadFieldLength},
        RuleCase{"F", 'C', 0, 0, kBadFieldLength},
        RuleCase{"F", 'C', -1, 0, kBadFieldLength},
        RuleCase{"F", 'C', 3, 7, kOk},  // decimals are free for C
        RuleCase{"F", 'N', 19, 0, kOk},
        RuleCase{"F", 'N', 20, 0, kBadFieldLength},
        RuleCase{"F", 'D', 8, 0, kOk},
        RuleCase{"F", 'D', 6, 0, kBadFieldLength},
        RuleCase{"F", 'L', 1, 3, kOk},
        RuleCase{"F", 'L', 2, 0, kBadFieldLength},
        RuleCase{"F", 'M', 10, 0, kOk},
        RuleCase{"F", 'M', 9, 0, kBadFieldLength},
        // Decimal places of N fields.
        RuleCase{"F", 'N', 15, 2, kOk},
        RuleCase{"F", 'N', 11, 2, kOk},
        RuleCase{"F", 'N', 17, 15, kOk},
        RuleCase{"F", 'N', 18, 16, kBadDecimals},  // above 15
        RuleCase{"F", 'N', 5, 4, kBadDecimals},    // above length - 2
        RuleCase{"F", 'N', 1, 0, kBadDecimals},    // 0 > 1 - 2
        RuleCase{"F", 'N', 2, 0, kOk},
        RuleCase{"F", 'N', 5, -1, kBadDecimals},
        // Order: the first failing rule decides.
        RuleCase{"bad", 'X', 0, 99, kBadFieldName},
        RuleCase{"GOOD", 'X', 0, 99, kBadTypeLetter},
        RuleCase{"GOOD", 'N', 20, 19, kBadFieldLength},
        RuleCase{"GOOD", 'D', 7, 9, kBadFieldLength}),
    [](const ::testing::TestParamInfo<RuleCase>& p) {
      std::string text = p.param.name;
      text += '_';
      // Adding a char appends it even when it is the zero byte of the '\0' case. That byte, like
      // the blank and '-' in some names, is not allowed in a googletest name, so the text goes
      // through CaseName with the index.
      text += p.param.type;
      text += std::to_string(p.param.length);
      text += '_';
      text += std::to_string(p.param.decimals);
      return testing_support::CaseName(p.index, text);
    });

TEST(FieldSlotTest, SlotsOutsideOneTo128AreRefusedUntouched) {
  FieldDefList list;
  EXPECT_EQ(DefineField("A", 'C', 1, 0, list, 1), kOk);
  EXPECT_EQ(DefineField("A", 'C', 1, 0, list, 128), kOk);
  // The same name, type and length were accepted just above, so the slot number alone explains the
  // refusals.
  EXPECT_EQ(DefineField("A", 'C', 1, 0, list, 0), kFieldCountOutOfRange);
  EXPECT_EQ(DefineField("A", 'C', 1, 0, list, 129), kFieldCountOutOfRange);
  EXPECT_EQ(DefineField("A", 'C', 1, 0, list, -3), kFieldCountOutOfRange);
  // Slot 0 exists in the list although it takes no field, so a write by the refused call would
  // show here.
  EXPECT_TRUE(list[0].name.empty());
  EXPECT_EQ(list[0].type, 0);
}

}  // namespace
}  // namespace tables
