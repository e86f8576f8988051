// Saves that cannot rename: a file the saver may write in a folder the saver
// may not, and a file the saver may not write at all.
#include "file_replacement_fixture.h"


namespace
{
using namespace file_replacement_fixture;

TEST_F(FileReplacementAsRoot, FoldersTheSaverMayNotListOrNotWrite)
{
  struct Case
  {
    const char* what;
    mode_t folder_mode;
    uid_t file_owner;
    mode_t file_mode;
    uid_t saver;
    bool in_place; // the file itself rewritten, for want of a new name
  };
  const Case cases[] = {
      {"a folder that may be written but not listed", 0733, nobody, 0644, nobody, false},
      {"a file users may write in root's folder", 0755, 0, 0666, nobody, true},
      {"another user's file in a sticky folder", 01777, member_a, 0666, nobody, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    write(file, "old bytes of a longer file\r\n", c.file_mode);
    ASSERT_EQ(::chown(file.c_str(), c.file_owner, c.file_owner), 0);
    ASSERT_EQ(::setxattr(file.c_str(), "user.origin", "kept", 4, 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    const ino_t inode = lstat_of(file).st_ino;
    const int error =
        as_user(c.saver, [&] { return file_replacement::replace(file.c_str(), new_bytes); });
    EXPECT_EQ(error, 0) << file_replacement::reason(error);
    ::chmod(folder.c_str(), 0777);
    EXPECT_EQ(read(file), new_bytes);
    EXPECT_EQ(lstat_of(file).st_ino == inode, c.in_place);
    EXPECT_EQ(lstat_of(file).st_mode & 07777, c.file_mode);
    EXPECT_EQ(attribute(file, "user.origin"), "kept");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
    ::unlink(file.c_str());
  }
}

TEST_F(FileReplacementAsRoot, AnOrdinaryUserMayNotReplaceAFileTheyMayNotWrite)
{
  ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
  for (const mode_t mode : {0444, 0644})
  {
    SCOPED_TRACE(mode);
    write(file, "old", mode); // root's, so 0644 is read-only for the user as well
    EXPECT_EQ(as_user(nobody, [&] { return file_replacement::replace(file.c_str(), new_bytes); }),
              EACCES);
    EXPECT_EQ(read(file), "old");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
  }
}
} // namespace
