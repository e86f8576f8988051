/*
 * Checks the settings record in memory, its reading from a file or a text, and its saving. The
 * tests that touch the disk share one settings folder and clear it before and after each run, and
 * those that remove the folder itself make it again before they end. Loading tests mostly start
 * from a record unlike the defaults and compare all seven fields, so a field that should have been
 * left alone counts as much as one that was read. Expected bytes are written out in full where the
 * file's form matters, and a save followed by a load ties both directions together.
 */
#include "settings.h"
#include "settings_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
// The order here is not the file's order: a file holds the ambiance sixth and the right button
// seventh. The text "800 600 1 0 1 150 1" therefore becomes {800, 600, true, false, true, true,
// 150}. Keep this in mind when adding cases, because a swapped number and flag may still compile.
struct Fields
{
  std::int32_t width, height;
  bool mirror, relative, scroll, right_button;
  std::int32_t ambiance;
};

// Fills the aggregate by position, so this list has to follow the declaration order of Fields. Two
// exchanged flags would compile without a word.
Fields fields_of(const Settings& s)
{
  return {s.width, s.height, s.mirror, s.relative, s.scroll, s.right_button, s.ambiance};
}

// Uses EXPECT throughout, so one run reports each field that differs instead of stopping at the
// first. The trace names the case, since the failing line itself lies in this shared helper.
void expect_fields(const Settings& s, const Fields& f, const std::string& what)
{
  SCOPED_TRACE(what);
  EXPECT_EQ(s.width, f.width);
  EXPECT_EQ(s.height, f.height);
  EXPECT_EQ(s.mirror, f.mirror);
  EXPECT_EQ(s.relative, f.relative);
  EXPECT_EQ(s.scroll, f.scroll);
  EXPECT_EQ(s.right_button, f.right_button);
  EXPECT_EQ(s.ambiance, f.ambiance);
}

constexpr Fields defaults{640, 480, false, false, false, false, 230};

// A record whose every field differs from the defaults, so that a load that
// wrongly touches a field shows.
Settings non_default_record()
{
  // The fields are set directly, so the loading tests do not depend on the setters.
  Settings s;
  s.width = 11;
  s.height = 22;
  s.mirror = true;
  s.relative = true;
  s.scroll = true;
  s.right_button = true;
  s.ambiance = 33;
  return s;
}
// The same values as non_default_record(), kept equal by hand: change both together. As an
// expected result it means that the load stored nothing.
constexpr Fields before{11, 22, true, true, true, true, 33};

// TearDown runs even when an ASSERT leaves a test early, so a failed test does not hand its file
// on to the next one.
class SettingsFile : public ::testing::Test
{
protected:
  void SetUp() override { settings_file::clear_folder(); }
  void TearDown() override { settings_file::clear_folder(); }
};

} // namespace

TEST(SettingsRecord, NewRecordHoldsTheDefaults)
{
  const Settings s;
  expect_fields(s, defaults, "new record");
  // The default level 230 is the one that belongs to choice 2.
  EXPECT_EQ(s.get_ambiance_choice(), 2);
}

// Choices 0 and 1 have levels of their own; 2 and the numbers outside the range, such as 7 or -1,
// give 230.
TEST(SettingsRecord, AmbianceChoiceToLevel)
{
  const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 150}, {1, 200}, {2, 230},
                                                         {3, 230}, {7, 230}, {-1, 230}};
  for (const auto& [choice, level] : cases)
  {
    Settings s;
    // A new record already holds 230, so without this line the cases expecting 230 would pass even
    // if the choice were ignored.
    s.set_ambiance(1);
    s.set_ambiance_choice(choice);
    EXPECT_EQ(s.get_ambiance(), level) << "choice " << choice;
  }
}

TEST(SettingsRecord, AmbianceLevelToChoice)
{
  // Only the three levels themselves: nothing near them counts.
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {150, 0}, {200, 1}, {230, 2}, {100, 2}, {0, 2},   {-150, 2}, {INT32_MIN, 2},
      {149, 2}, {151, 2}, {175, 2}, {199, 2}, {201, 2}, {229, 2},  {231, 2}};
  for (const auto& [level, choice] : cases)
  {
    Settings s;
    s.set_ambiance(level);
    // The level is kept as given, neither rounded nor clamped: 175 stays 175 although its choice
    // is reported as 2.
    EXPECT_EQ(s.get_ambiance(), level);
    EXPECT_EQ(s.get_ambiance_choice(), choice) << "level " << level;
  }
}

// Setters do not check ranges: a negative width and a zero height are stored as they are.
TEST(SettingsRecord, SettersStoreAnyValueAndTouchOnlyTheirField)
{
  Settings s;
  s.set_width(-5);
  s.set_height(0);
  s.set_mirror(true);
  expect_fields(s, {-5, 0, true, false, false, false, 230}, "after set_mirror(true)");
  // Going back to false shows that the setter stores its argument and does not merely raise the
  // flag.
  s.set_mirror(false);
  s.set_scroll(true);
  s.set_right_button(true);
  s.set_relative(true);
  expect_fields(s, {-5, 0, false, true, true, true, 230}, "after the other flags");
  EXPECT_EQ(s.get_width(), -5);
  EXPECT_EQ(s.get_height(), 0);
}

struct LoadCase
{
  const char* name;
  // A std::string and not a plain pointer, because one case holds a NUL byte and needs its length
  // kept.
  std::string bytes;
  Fields expected;
  bool failed = false; // the load tells that the file was not read whole
};

// Values are taken in file order until one cannot be read; those before it are kept, and the
// remaining fields stay as they were. Digits at the start of a word count as a value and the rest
// of the word is tried as the next one: "640.5" gives width 640, then ".5" fails as a height,
// which stays 22. Such a stop is not a failed load; a value cut by the bound is.
TEST_F(SettingsFile, LoadingFollowsTheReadingRules)
{
  using namespace std::string_literals;
  // The padding places a chosen byte exactly. After 4094 spaces, "64" ends the first block and "0"
  // opens the second. "1 2 0 0 0 3" has 11 characters, so with most_read - 12 spaces the seventh
  // value's first digit is the last byte within the bound. If another digit follows, the value is
  // cut and the field keeps its old true; if a line end follows, it is complete. The reader thus
  // has to know what comes just after the bound.
  const LoadCase cases[] = {
      {"seven CRLF lines",
       "800\r\n600\r\n1\r\n0\r\n1\r\n150\r\n1\r\n",
       {800, 600, true, false, true, true, 150}},
      {"line feeds alone",
       "800\n600\n0\n1\n0\n200\n0\n",
       {800, 600, false, true, false, false, 200}},
      {"seven values on one line", "800 600 1 0 1 150 1", {800, 600, true, false, true, true, 150}},
      {"no final line end",
       "1\r\n2\r\n0\r\n0\r\n0\r\n3\r\n0",
       {1, 2, false, false, false, false, 3}},
      {"blank lines and tabs",
       "\r\n\t 7 \r\n\r\n  8\v\f0\n0\n0\n9\n0\n",
       {7, 8, false, false, false, false, 9}},
      {"only two values", "800\r\n600\r\n", {800, 600, true, true, true, true, 33}},
      {"empty file", "", before},
      {"only white space", " \r\n\t\r\n", before},
      {"width too large", "2147483648\r\n600\r\n0\r\n0\r\n0\r\n150\r\n0\r\n", before},
      {"smallest and largest values",
       "-2147483648\r\n2147483647\r\n0\r\n0\r\n0\r\n-2147483648\r\n0\r\n",
       {INT32_MIN, INT32_MAX, false, false, false, false, INT32_MIN}},
      {"height below the smallest",
       "5\r\n-2147483649\r\n0\r\n",
       {5, 22, true, true, true, true, 33}},
      {"many digits overflow",
       "5\r\n99999999999999999999999\r\n",
       {5, 22, true, true, true, true, 33}},
      {"a flag of 2",
       "800\r\n600\r\n2\r\n0\r\n0\r\n150\r\n0\r\n",
       {800, 600, true, true, true, true, 33}},
      {"a flag of 7",
       "800\r\n600\r\n0\r\n7\r\n0\r\n150\r\n0\r\n",
       {800, 600, false, true, true, true, 33}},
      {"a flag of -1",
       "800\r\n600\r\n0\r\n0\r\n-1\r\n150\r\n0\r\n",
       {800, 600, false, false, true, true, 33}},
      {"the word true",
       "800\r\n600\r\ntrue\r\n0\r\n0\r\n150\r\n0\r\n",
       {800, 600, true, true, true, true, 33}},
      {"+1, 01 and 00 flags",
       "+5\r\n-0\r\n+1\r\n01\r\n00\r\n0150\r\n1\r\n",
       {5, 0, true, true, false, true, 150}},
      {"leading zeros",
       "0007\r\n00000000000000000000480\r\n",
       {7, 480, true, true, true, true, 33}},
      {"a decimal point",
       "640.5\r\n480\r\n0\r\n0\r\n0\r\n150\r\n0\r\n",
       {640, 22, true, true, true, true, 33}},
      {"a hexadecimal prefix", "0x10\r\n480\r\n", {0, 22, true, true, true, true, 33}},
      {"letters after digits", "12abc\r\n480\r\n", {12, 22, true, true, true, true, 33}},
      {"a sign apart from its digits", "- 5\r\n480\r\n", before},
      {"text after the seventh value",
       "1\n2\n0\n0\n0\n3\n0\nrubbish 9 9 9\n",
       {1, 2, false, false, false, false, 3}},
      {"an eighth line", "1\n2\n1\n1\n1\n3\n1\n2\n", {1, 2, true, true, true, true, 3}},
      {"a NUL byte ends a value", "12\0 34\r\n"s, {12, 22, true, true, true, true, 33}},
      // A byte order mark is no white space: the first value fails.
      {"a byte order mark first",
       "\xEF\xBB\xBF"
       "800\r\n600\r\n0\r\n0\r\n0\r\n150\r\n0\r\n",
       before},
      // The reader takes the file in blocks of 4096 bytes: values across a
      // block's end, and a value at the very end of the file.
      {"a value across a block's end",
       std::string(4094, ' ') + "640\r\n-12\r\n1\r\n",
       {640, -12, true, true, true, true, 33}},
      {"a sign at a block's end",
       std::string(4095, '\n') + "-7 8 0 0 0 9 1",
       {-7, 8, false, false, false, true, 9}},
      {"leading zeros across blocks",
       std::string(5000, '0') + "42\r\n",
       {42, 22, true, true, true, true, 33}},
      // The bound: a value whose digits go on past it is no value read; all
      // seven read, with the bound just after them, is the whole file.
      {"a width cut by the bound", std::string(Settings::most_read - 2, ' ') + "1920\r\n480\r\n",
       before, true},
      {"the seventh value cut by the bound",
       "1 2 0 0 0 3" + std::string(Settings::most_read - 12, ' ') + "01\r\n",
       {1, 2, false, false, false, true, 3},
       true},
      {"the seventh value's line end at the bound",
       "1 2 0 0 0 3" + std::string(Settings::most_read - 12, ' ') + "0\r\n",
       {1, 2, false, false, false, false, 3}},
  };
  for (const LoadCase& c : cases)
  {
    settings_file::write(c.bytes);
    Settings s = non_default_record();
    EXPECT_EQ(s.load().failed, c.failed) << c.name;
    expect_fields(s, c.expected, c.name);

    // The same bytes given as text must fill the same fields as the file did, including the cases
    // at the bound. A new record is needed, since the first one already holds the loaded values.
    Settings from_text = non_default_record();
    from_text.load_from_text(c.bytes);
    expect_fields(from_text, c.expected, std::string(c.name) + " (from text)");
  }
}

TEST_F(SettingsFile, MissingFileOrFolderChangesNothingAndIsNoFailure)
{
  Settings s = non_default_record();
  EXPECT_FALSE(s.load().failed);
  expect_fields(s, before, "no file");

  // rmdir only removes an empty folder, so this relies on the fixture's clearing and on the load
  // above having left nothing behind.
  ASSERT_EQ(::rmdir(settings_file::folder().c_str()), 0);
  EXPECT_FALSE(s.load().failed);
  expect_fields(s, before, "no folder");
  // The folder is shared, so it has to be back for the tests that follow.
  settings_file::make_folder();
}

TEST_F(SettingsFile, WhatIsThereButCannotBeReadIsAFailureWithItsReason)
{
  // The case functions below capture this string by reference and run later, so it has to outlive
  // them.
  const std::string path = settings_file::path();
  struct Case
  {
    const char* what;
    // Some of these lambdas capture the path, which a plain function pointer could not hold.
    std::function<void()> make;
    Fields expected;
  };
  std::vector<Case> cases = {
      {"a directory at the path", [&] { ::mkdir(path.c_str(), 0755); }, before},
      // An ordinary open would block for ever.
      {"a FIFO at the path", [&] { ::mkfifo(path.c_str(), 0644); }, before},
      {"values after 2 MiB of white space",
       [] { settings_file::write(std::string(2 << 20, '\n') + "800 600 1 1 1 150 1"); }, before},
      {"values cut by the bound",
       [] {
         // "800 600 " has 8 characters, so the padding ends 4 bytes before the bound and "1234"
         // fits while "5" falls past it. The load fails, yet the width and height read before it
         // are kept.
         settings_file::write("800 600 " + std::string(Settings::most_read - 12, ' ') +
                              "12345 0 0 0 0");
       },
       {800, 600, true, true, true, true, 33}},
  };
  if (::geteuid() != 0) // root reads any file
    cases.push_back({"a file that may not be read",
                     [&] {
                       // The file has to exist before its permissions can be taken away.
                       settings_file::write("800\r\n");
                       ::chmod(path.c_str(), 0);
                     },
                     before});
  for (const Case& c : cases)
  {
    // Each case needs the path free. The rmdir next to this call is for the case that puts a
    // directory there; on a missing path or another kind of file it fails without effect, so its
    // result is ignored.
    settings_file::clear_folder();
    ::rmdir(path.c_str());
    c.make();
    Settings s = non_default_record();
    const Settings::LoadOutcome result = s.load();
    EXPECT_TRUE(result.failed) << c.what;
    // A failure without words would leave the user with nothing to read, so the reason must not be
    // empty.
    EXPECT_FALSE(result.reason.empty()) << c.what;
    expect_fields(s, c.expected, c.what);
    ::rmdir(path.c_str());
  }
}

// Size alone is no failure: once the seven values are complete within the bound, what lies beyond
// it does not matter.
TEST_F(SettingsFile, SevenValuesWithinTheBoundAreReadWhateverFollows)
{
  const std::string values = "800 600 1 0 1 150 1";
  // The second text pushes the values as far back as they can go. They take 19 characters and
  // begin at most_read - 20, so the line end after them is the last byte within the bound.
  const std::string texts[] = {
      values + std::string(2 << 20, ' '),
      std::string(Settings::most_read - values.size() - 1, ' ') + values + "\n" +
          std::string(4096, ' '),
  };
  for (const std::string& text : texts)
  {
    settings_file::write(text);
    Settings s = non_default_record();
    EXPECT_FALSE(s.load().failed);
    expect_fields(s, {800, 600, true, false, true, true, 150}, "within the bound");
  }
}

// The three-digit numbers take 5 bytes each with their line ends and the four flags 3 each: 3 * 5
// + 4 * 3 = 27.
TEST_F(SettingsFile, NewRecordSavesAsTwentySevenBytes)
{
  const Settings s;
  ASSERT_FALSE(s.save().failed());
  EXPECT_EQ(settings_file::read(), "640\r\n480\r\n0\r\n0\r\n0\r\n230\r\n0\r\n");
  EXPECT_EQ(settings_file::read().size(), 27u);
}

TEST_F(SettingsFile, SavesNegativeAndExtremeValuesInFileOrder)
{
  Settings s;
  s.set_width(-5);
  s.set_height(INT32_MIN);
  s.set_mirror(true);
  s.set_scroll(true);
  s.set_ambiance(INT32_MAX);
  s.set_right_button(true);
  ASSERT_FALSE(s.save().failed());
  // Pins the file order against the record: the sixth line is the ambiance and the seventh the
  // right button, although this test sets them in that order only by chance of the calls.
  EXPECT_EQ(settings_file::read(), "-5\r\n-2147483648\r\n1\r\n0\r\n1\r\n2147483647\r\n1\r\n");

  // The second save is shorter than the first and changes two values only; the other lines must
  // come out as before.
  s.set_width(0);
  s.set_ambiance(-150);
  ASSERT_FALSE(s.save().failed());
  EXPECT_EQ(settings_file::read(), "0\r\n-2147483648\r\n1\r\n0\r\n1\r\n-150\r\n1\r\n");
}

TEST_F(SettingsFile, SavingOverALongerFileLeavesExactlySevenLines)
{
  // These 48 bytes are replaced by 29. Writing over them without cutting the file would leave 19
  // old bytes at the end.
  settings_file::write("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\nmore text that must go\r\n");
  Settings s;
  s.set_width(12345);
  ASSERT_FALSE(s.save().failed());
  EXPECT_EQ(settings_file::read(), "12345\r\n480\r\n0\r\n0\r\n0\r\n230\r\n0\r\n");
}

TEST_F(SettingsFile, LoadAfterSaveGivesTheRecordBack)
{
  // In the second and third records the flags alternate, so neighbours exchanged by only one of
  // the two directions would show. An exchange made by both would not; the tests with fixed bytes
  // cover that.
  const Fields records[] = {defaults,
                            {INT32_MIN, INT32_MAX, true, false, true, false, -1},
                            {0, -1, false, true, false, true, 150},
                            before};
  for (const Fields& f : records)
  {
    Settings saved;
    saved.width = f.width;
    saved.height = f.height;
    saved.mirror = f.mirror;
    saved.relative = f.relative;
    saved.scroll = f.scroll;
    saved.right_button = f.right_button;
    saved.ambiance = f.ambiance;
    ASSERT_FALSE(saved.save().failed());
    // Starting away from the defaults matters for the first record: a field the load missed would
    // keep its old value and show.
    Settings loaded = non_default_record();
    loaded.load();
    expect_fields(loaded, fields_of(saved), "round trip");
  }
}

// The replacement's own cases are its tests'; here only that its failure
// becomes the save's, with its words.
TEST_F(SettingsFile, AFailedReplacementIsAFailedSaveWithItsReason)
{
  // With the folder gone the new file has nowhere to be made, which gives ENOENT.
  ASSERT_EQ(::rmdir(settings_file::folder().c_str()), 0);
  const SaveOutcome result = Settings().save();
  settings_file::make_folder();
  EXPECT_EQ(result.kind, SaveOutcome::Kind::failed);
  // Compared with strerror rather than a fixed text, because its wording depends on the locale.
  // The reason has to be exactly that text, with nothing added.
  EXPECT_EQ(result.reason, std::strerror(ENOENT));
  EXPECT_EQ(result.cause, SaveOutcome::Cause::not_found);
}

TEST_F(SettingsFile, LoadingReadsOnlyWhatTheSevenValuesNeed)
{
  // Seven values, then a gigabyte of holes: reading that tail would take
  // far longer than the bound below.
  settings_file::write("1\r\n2\r\n1\r\n0\r\n1\r\n150\r\n1\r\n");
  // Extending a file by truncate writes no data; the added part reads as zero bytes.
  ASSERT_EQ(::truncate(settings_file::path().c_str(), 1LL << 30), 0);
  Settings s;
  const auto start = std::chrono::steady_clock::now();
  s.load();
  // Taken before the checks, so that their own time is not counted.
  const auto took = std::chrono::steady_clock::now() - start;
  expect_fields(s, {1, 2, true, false, true, true, 150}, "big file");
  EXPECT_LT(took, std::chrono::milliseconds(50));
}

// What a message gives as the values a file held: those it held, none
// filled in from the defaults; and where the reading stopped short, told
// so that "OK" never replaces unseen values without a word.
TEST_F(SettingsFile, LoadingTellsHowManyValuesWereReadAndWhereTheReadingStopped)
{
  struct Case
  {
    const char* bytes;
    int count;
    // The exact words for the user, and empty once seven values were read, even if more text
    // follows.
    const char* stop;
  };
  const Case cases[] = {
      {"", 0, "le fichier est vide"},
      {" \r\n\t\r\n", 0, "le fichier est vide"},
      {"800\r\n", 1, "le fichier ne contient que 1 valeur sur 7"},
      {"800\r\n600\r\n0\r\n", 3, "le fichier ne contient que 3 valeurs sur 7"},
      // A letter O typed for a zero: the width is 8, the rest unread.
      {"8OO\r\n600\r\n0\r\n0\r\n0\r\n230\r\n0\r\n", 1,
       "a la ligne 1, \"OO\" n'est pas une valeur possible pour Hauteur (un nombre entier de "
       "-2147483648 a "
       "2147483647)"},
      {"800\r\n600\r\n2\r\n1\r\n1\r\n150\r\n1\r\n", 2,
       "a la ligne 3, \"2\" n'est pas une valeur possible pour Miroir (0 ou 1)"},
      {"1\n2\n0\n0\n0\n\n\n99999999999\n0\n", 5,
       "a la ligne 8, \"99999999999\" n'est pas une valeur possible pour Ambiance (un nombre "
       "entier de "
       "-2147483648 a 2147483647)"},
      {"1 2 0 0 0 230 true", 6,
       "a la ligne 1, \"true\" n'est pas une valeur possible pour Bouton droit (0 ou 1)"},
      // What cannot be printed is shown as "?", and a long word cut.
      {"\x01\xC3\xA9 2", 0,
       "a la ligne 1, \"???\" n'est pas une valeur possible pour Largeur (un nombre entier de "
       "-2147483648 "
       "a 2147483647)"},
      {"1 2 0 0 0 3 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 6,
       "a la ligne 1, \"xxxxxxxxxxxxxxxxxxxx...\" n'est pas une valeur possible pour Bouton droit "
       "(0 ou "
       "1)"},
      {"1 2 0 1 0 3 1", 7, ""},
      {"1 2 0 1 0 3 1 x", 7, ""},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.bytes);
    settings_file::write(c.bytes);
    Settings s;
    const Settings::LoadOutcome outcome = s.load();
    // Bad or missing content is told through the count and the stop text; failed is kept for a
    // file that could not be read through.
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(outcome.values_read, c.count);
    EXPECT_EQ(outcome.stop, c.stop);
    EXPECT_EQ(outcome.incomplete(), c.count < Settings::value_count);
    // An empty file is still present, unlike a missing one.
    EXPECT_EQ(outcome.seen.state, Settings::Seen::State::present);
  }
  // No file is the usual first start: nothing read, nothing to tell.
  settings_file::remove();
  // Zero values from a missing file must not count as incomplete, whereas zero values from an
  // empty file do.
  const Settings::LoadOutcome none = Settings().load();
  EXPECT_FALSE(none.failed);
  EXPECT_FALSE(none.incomplete());
  EXPECT_EQ(none.seen.state, Settings::Seen::State::absent);
}

// What the check at "OK" compares: the file's words, apart from the white
// space between them, up to the bound.
TEST(SettingsRecord, WhatWasSeenOfAFileIsItsWords)
{
  const Settings::Seen seen = Settings::seen_of("1 2 0 1 0 3 1");
  EXPECT_EQ(seen.state, Settings::Seen::State::present);
  // The text has 13 characters, so what is kept is not the text itself.
  EXPECT_EQ(seen.words.size(), 64u);
  EXPECT_EQ(Settings::seen_of("\r\n1\r\n2\t0  1\n0\n3\n1\r\n\r\n"), seen);
  // An eighth word counts here although loading ignores it.
  EXPECT_FALSE(Settings::seen_of("1 2 0 1 0 3 1 x") == seen);
  // The same digits in the same order, but "1 2" became "12": the breaks between words count, only
  // their kind and length do not.
  EXPECT_FALSE(Settings::seen_of("12 0 1 0 3 1") == seen);
  EXPECT_FALSE(Settings::seen_of("") == seen);
  // These letters fill the bound exactly, so the last letter added falls just past it and must
  // make no difference. With one letter fewer, as in the check after this one, it is the last byte
  // within the bound and must.
  const std::string words(Settings::most_read, 'x');
  EXPECT_EQ(Settings::seen_of(words + "a"), Settings::seen_of(words + "b"));
  EXPECT_FALSE(Settings::seen_of(words.substr(1) + "a") ==
               Settings::seen_of(words.substr(1) + "b"));
}

// Values come in file order with single spaces between them. The argument limits how many are
// given; without it all seven are.
TEST(SettingsRecord, ValuesTextGivesTheFirstValuesApart)
{
  Settings s;
  s.set_width(-5);
  EXPECT_EQ(s.values_text(), "-5 480 0 0 0 230 0");
  EXPECT_EQ(s.values_text(2), "-5 480");
  EXPECT_EQ(s.values_text(0), "");
}
