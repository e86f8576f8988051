/*
 * Runs a table of texts through entry_text_to_int, one test per row, expecting the leading number
 * cut toward zero, 0 without one, and INT32_MIN for results outside 32 bits.
 */
#include "entry_conversion.h"

#include <gtest/gtest.h>

namespace
{
struct Case
{
  const char* text;
  std::int32_t expected;
};

// The cut comes before the range counts: 2147483647.9 still fits as 2147483647, while 2147483648
// gives INT32_MIN. The last text is two literals because \xa9 would otherwise take the 5 as
// another hex digit.
const Case cases[] = {
    {"640", 640},
    {"0", 0},
    {"-5", -5},
    {"12.7", 12},
    {"-12.7", -12},
    {"640px", 640},
    {"640   ", 640},
    {"   640", 640},
    {"1e3", 1000},
    {"12,7", 12},
    {"", 0},
    {"abc", 0},
    {"-", 0},
    {"2147483647.9", 2147483647},
    {"2147483648", INT32_MIN},
    {"-2147483648.7", INT32_MIN},
    {"-2147483649", INT32_MIN},
    // Numbers that a 64-bit cast would wrap into the 32-bit range.
    {"4294967296", INT32_MIN},
    {"4294967297.5", INT32_MIN},
    {"-4294967296", INT32_MIN},
    {"8589934592", INT32_MIN},
    {"1e999", INT32_MIN},
    {"-1e999", INT32_MIN},
    {"1e-310", 0},
    {"-1e-310", 0},
    {"1e-999", 0},
    {"inf", INT32_MIN},
    {"-infinity", INT32_MIN},
    {"nan", INT32_MIN},
    {"\xc3\xa9"
     "5",
     0}, // a letter outside ASCII first
};

class EntryConversion : public ::testing::TestWithParam<Case>
{
};
} // namespace

TEST_P(EntryConversion, GivesTheDescribedInteger)
{
  EXPECT_EQ(entry_text_to_int(GetParam().text), GetParam().expected)
      << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(Texts, EntryConversion, ::testing::ValuesIn(cases));
