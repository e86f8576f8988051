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

TEST(MergeChanges, TheUsersChangesStayAndEveryOtherValueIsTheFiles)
{
  struct Case
  {
    const char* what;
    const char* as_read;
    const char* shown;
    const char* file;
    const char* merged;
    std::vector<std::string> differences;
  };
  const Case cases[] = {
      {"the user changed nothing",
       "1 2 0 1 0 200 1",
       "1 2 0 1 0 200 1",
       "1 768 0 1 0 200 1",
       "1 768 0 1 0 200 1",
       {}},
      {"each changed another value",
       "1 2 0 1 0 200 1",
       "1 2 1 1 0 200 1",
       "1 768 0 1 0 200 1",
       "1 768 1 1 0 200 1",
       {"Miroir : coche (fichier : non coche)"}},
      {"both changed the width",
       "640 480 0 0 0 230 0",
       "800 480 0 0 0 230 0",
       "1024 480 0 0 1 230 0",
       "800 480 0 0 1 230 0",
       {"Largeur : 800 (fichier : 1024)"}},
      {"both made the same change",
       "640 480 0 0 0 230 0",
       "640 480 0 0 1 230 0",
       "640 480 0 0 1 230 0",
       "640 480 0 0 1 230 0",
       {}},
      {"every kind of value differs, in the file's order",
       "1 2 0 0 0 150 0",
       "3 4 1 1 1 230 1",
       "5 6 0 0 0 200 0",
       "3 4 1 1 1 230 1",
       {"Largeur : 3 (fichier : 5)", "Hauteur : 4 (fichier : 6)",
        "Miroir : coche (fichier : non coche)", "Relatif : coche (fichier : non coche)",
        "Scroll : coche (fichier : non coche)", "Ambiance : lumineuse (fichier : Claire)",
        "Bouton droit : coche (fichier : non coche)"}},
      // A level the dialog shows as "lumineuse" and saves as 230 is no
      // change of the user's: the file's own value is kept, whatever it is.
      {"an ambiance the dialog shows as a level",
       "1 2 0 0 0 231 0",
       "1 2 0 0 0 230 0",
       "1 2 0 0 0 17 0",
       "1 2 0 0 0 17 0",
       {}},
      {"the file is gone: the defaults",
       "1 2 0 1 0 200 1",
       "1 2 1 1 0 200 1",
       "",
       "640 480 1 0 0 230 0",
       {"Miroir : coche (fichier : non coche)"}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const MergedChanges changes =
        merge_changes(from_text(c.as_read), from_text(c.shown), from_text(c.file));
    EXPECT_EQ(changes.merged.values_text(), c.merged);
    EXPECT_EQ(changes.differences, c.differences);
  }
}

class ChangedFile : public ::testing::Test
{
protected:
  void SetUp() override { settings_file::clear_folder(); }
  void TearDown() override { settings_file::clear_folder(); }
};

TEST_F(ChangedFile, ASaveWritesOnlyWhileTheFileReadsAsItDidWhenLoaded)
{
  const std::string as_read_bytes = "1\r\n2\r\n0\r\n1\r\n0\r\n200\r\n1\r\n";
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
      // Another writer's spacing is no change of value.
      {"the same values in another form", "1 2 0 1 0 200 1", "1\n2\n0\n1\n0\n200\n1", true},
      {"another value", "1 2 0 1 0 200 1", "1 768 0 1 0 200 1", false},
      // The defaults the dialog showed for a short file, written out.
      {"the values it showed, no longer short", "1 2", "1 2 0 0 0 230 0", true},
      {"a short file changed", "1 2", "1 3", false},
      {"the file removed", "1 2 0 1 0 200 1", nullptr, false},
      {"a file made where there was none", nullptr, "800 480 0 0 0 230 0", false},
      {"still none", nullptr, nullptr, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    settings_file::clear_folder();
    if (c.read)
      settings_file::write(c.read);
    Settings as_read;
    const Settings::LoadOutcome loaded = as_read.load();
    settings_file::remove();
    if (c.at_ok)
      settings_file::write(c.at_ok);
    const std::string before = settings_file::exists() ? settings_file::read() : "(none)";

    Settings shown = as_read;
    shown.mirror = true;
    const SaveOutcome outcome = shown.save(as_read, loaded.failed);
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
    }
  }
}

TEST_F(ChangedFile, AFileThatCouldNotBeReadIsCheckedAsUnreadable)
{
  if (::geteuid() == 0)
    GTEST_SKIP() << "root reads a file without read rights";
  settings_file::write("1 2 0 1 0 200 1");
  ASSERT_EQ(::chmod(settings_file::path().c_str(), 0200), 0);
  Settings as_read;
  const Settings::LoadOutcome loaded = as_read.load();
  ASSERT_TRUE(loaded.failed);
  // Readable now: the values the dialog never saw are told, not replaced.
  ASSERT_EQ(::chmod(settings_file::path().c_str(), 0600), 0);
  EXPECT_EQ(as_read.save(as_read, loaded.failed).kind, SaveOutcome::Kind::changed_since_read);
  EXPECT_EQ(settings_file::read(), "1 2 0 1 0 200 1");
}
} // namespace
