// A file somebody else wrote after the dialog read it: what the save does,
// and what the dialog shows instead.
#include "merge.h"
#include "settings.h"
#include "settings_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
Settings from_text(const std::string& text)
{
  Settings record;
  record.load_from_text(text);
  return record;
}

TEST(MergeChanges, TheUsersChangesStayEveryOtherValueIsTheFilesAndEachIsTold)
{
  struct Case
  {
    const char* what;
    const char* as_read;
    const char* shown;
    const char* file;
    const char* merged;
    std::vector<std::string> taken;
    std::vector<std::string> kept;
    bool user_changed;
  };
  const Case cases[] = {
      {"the user changed nothing",
       "1 2 0 1 0 200 1",
       "1 2 0 1 0 200 1",
       "1 768 0 1 0 200 1",
       "1 768 0 1 0 200 1",
       {"Hauteur : 768 (avant : 2)"},
       {},
       false},
      {"each changed another value",
       "1 2 0 1 0 200 1",
       "1 2 1 1 0 200 1",
       "1 768 0 1 0 150 1",
       "1 768 1 1 0 150 1",
       {"Hauteur : 768 (avant : 2)", "Ambiance : Sombre (avant : Claire)"},
       {"Miroir : coche (fichier : non coche)"},
       true},
      {"both changed the width",
       "640 480 0 0 0 230 0",
       "800 480 0 0 0 230 0",
       "1024 480 0 0 1 230 0",
       "800 480 0 0 1 230 0",
       {"Scroll : coche (avant : non coche)"},
       {"Largeur : 800 (fichier : 1024)"},
       true},
      {"both made the same change",
       "640 480 0 0 0 230 0",
       "640 480 0 0 1 230 0",
       "640 480 0 0 1 230 0",
       "640 480 0 0 1 230 0",
       {},
       {},
       true},
      {"every kind of value differs, in the file's order",
       "1 2 0 0 0 150 0",
       "3 4 1 1 1 230 1",
       "5 6 0 0 0 200 0",
       "3 4 1 1 1 230 1",
       {},
       {"Largeur : 3 (fichier : 5)", "Hauteur : 4 (fichier : 6)",
        "Miroir : coche (fichier : non coche)", "Relatif : coche (fichier : non coche)",
        "Scroll : coche (fichier : non coche)", "Ambiance : lumineuse (fichier : Claire)",
        "Bouton droit : coche (fichier : non coche)"},
       true},
      // A value the dialog shows as "lumineuse" and saves as 230 is no
      // change of the user's: the file's own value is taken, and told as
      // the file holds it.
      {"an ambiance the dialog shows as a level",
       "1 2 0 0 0 231 0",
       "1 2 0 0 0 230 0",
       "1 2 0 0 0 17 0",
       "1 2 0 0 0 17 0",
       {"Ambiance : 17, hors des trois niveaux : montre comme lumineuse, que \"OK\" ecrirait 230 "
        "(avant : 231, hors des trois niveaux : montre comme lumineuse, que \"OK\" ecrirait 230)"},
       {},
       false},
      // The user's "lumineuse" writes 230 over the other program's 999.
      {"the user's level over a value outside the levels",
       "1 2 0 0 0 150 0",
       "1 2 0 0 0 230 0",
       "1 2 0 0 0 999 0",
       "1 2 0 0 0 230 0",
       {},
       {"Ambiance : lumineuse (fichier : 999, hors des trois niveaux : montre comme lumineuse, "
        "que \"OK\" ecrirait 230)"},
       true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const MergedChanges changes = merge_changes(from_text(c.as_read), from_text(c.shown),
                                                from_text(c.file), Settings::value_count);
    EXPECT_EQ(changes.merged.values_text(), c.merged);
    EXPECT_EQ(changes.taken, c.taken);
    EXPECT_EQ(changes.kept, c.kept);
    EXPECT_EQ(changes.user_changed, c.user_changed);
    EXPECT_TRUE(changes.unread.empty());
  }
}

// Past the value where the reading stops, nothing is the file's: the window
// keeps what it showed, and the next changes are told from there.
TEST(MergeChanges, ValuesTheFileDoesNotHoldAreNeverTakenAsTheFiles)
{
  const Settings as_read = from_text("1 2 0 1 0 200 1");
  const Settings shown = from_text("1 2 1 1 0 200 1");
  Settings file;
  file.load_from_text("5 6 x");
  const MergedChanges changes = merge_changes(as_read, shown, file, 2);
  EXPECT_EQ(changes.merged.values_text(), "5 6 1 1 0 200 1");
  EXPECT_EQ(changes.as_read.values_text(), "5 6 1 1 0 200 1");
  EXPECT_EQ(changes.taken,
            (std::vector<std::string>{"Largeur : 5 (avant : 1)", "Hauteur : 6 (avant : 2)"}));
  EXPECT_TRUE(changes.kept.empty());
  EXPECT_EQ(changes.unread,
            (std::vector<std::string>{"Miroir", "Relatif", "Scroll", "Ambiance", "Bouton droit"}));
  EXPECT_EQ(merge_changes(as_read, shown, Settings(), 0).merged.values_text(), shown.values_text());
}

class ChangedFile : public ::testing::Test
{
protected:
  void SetUp() override { settings_file::clear_folder(); }
  void TearDown() override { settings_file::clear_folder(); }
};

TEST_F(ChangedFile, ASaveWritesOnlyWhileTheFileReadsAsItDidWhenLoaded)
{
  const char* const defaults = "640\r\n480\r\n0\r\n0\r\n0\r\n230\r\n0\r\n";
  struct Case
  {
    const char* what;
    // The file when the dialog read it (nullptr: none) and at "OK".
    const char* read;
    const char* at_ok;
    bool saved;
  };
  const Case cases[] = {
      {"nobody else wrote it", "1 2 0 1 0 200 1", "1 2 0 1 0 200 1", true},
      // Another writer's spacing is no change.
      {"the same words apart otherwise", "1 2 0 1 0 200 1", "1\n2\n\n0\n1\n0\n200\n1\r\n", true},
      {"another value", "1 2 0 1 0 200 1", "1 768 0 1 0 200 1", false},
      // The reading stops at the 2, so the seven values read are the same.
      {"a change past where the reading stops", defaults, "640 480 2 1 1 150 1", false},
      {"a word past the seventh value", "1 2 0 1 0 200 1", "1 2 0 1 0 200 1 # old", false},
      {"a short file made whole", "1 2", "1 2 0 0 0 230 0", false},
      {"a short file changed", "1 2", "1 3", false},
      // Exactly the defaults, which a fresh record holds as well.
      {"a file of the defaults removed", defaults, nullptr, false},
      {"a file of the defaults made where there was none", nullptr, defaults, false},
      {"an empty file made where there was none", nullptr, "", false},
      {"a file emptied", "1 2 0 1 0 200 1", "", false},
      {"still none", nullptr, nullptr, true},
      {"still empty", "", " \r\n", true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    settings_file::clear_folder();
    if (c.read)
      settings_file::write(c.read);
    Settings as_read;
    const Settings::LoadOutcome loaded = as_read.load();
    ASSERT_FALSE(loaded.failed) << loaded.reason;
    settings_file::remove();
    if (c.at_ok)
      settings_file::write(c.at_ok);
    const std::string before = settings_file::exists() ? settings_file::read() : "(none)";

    Settings shown = as_read;
    shown.mirror = true;
    const SaveOutcome outcome = shown.save(loaded.seen);
    const std::string after = settings_file::exists() ? settings_file::read() : "(none)";
    if (c.saved)
    {
      EXPECT_FALSE(outcome.failed()) << outcome.reason;
      EXPECT_EQ(after, shown.to_file_text());
    }
    else
    {
      EXPECT_EQ(outcome.kind, SaveOutcome::Kind::changed_since_read);
      EXPECT_EQ(after, before);
      EXPECT_EQ(settings_file::entries().size(), c.at_ok ? 1u : 0u);
      // What the file holds now, from the save's own read of it.
      EXPECT_EQ(outcome.file.present, c.at_ok != nullptr);
      EXPECT_EQ(outcome.file.bytes, c.at_ok ? c.at_ok : "");
    }
  }
}

// Readable then, unreadable now: not a change anybody can see, so nothing
// is written, and it is told as such. Unreadable then, readable now: values
// the user never saw, told as a change.
TEST_F(ChangedFile, AFileThatBecameReadableOrUnreadableIsNeverWrittenOver)
{
  if (::geteuid() == 0)
    GTEST_SKIP() << "root reads a file without read rights";
  const std::string bytes = "1\r\n2\r\n0\r\n1\r\n0\r\n200\r\n1\r\n";
  const std::string path = settings_file::path();
  settings_file::write(bytes);
  Settings as_read;
  Settings::LoadOutcome loaded = as_read.load();
  ASSERT_FALSE(loaded.failed);
  // The owner takes the reading right away, leaving the writing one.
  ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
  Settings shown = as_read;
  shown.width = 800;
  SaveOutcome outcome = shown.save(loaded.seen);
  EXPECT_EQ(outcome.kind, SaveOutcome::Kind::unreadable);
  EXPECT_FALSE(outcome.reason.empty());
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(settings_file::read(), bytes);

  ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
  loaded = as_read.load();
  ASSERT_TRUE(loaded.failed);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(shown.save(loaded.seen).kind, SaveOutcome::Kind::changed_since_read);
  EXPECT_EQ(settings_file::read(), bytes);
  // Unreadable then as now: the user was told that "OK" replaces it.
  ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
  EXPECT_FALSE(shown.save(loaded.seen).failed());
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(settings_file::read(), shown.to_file_text());
}
} // namespace
