// The new file beside the old one: failures and kills on the way to the
// rename, and the names of a named one.
#include "file_replacement_fixture.h"

#include <csignal>
#include <set>

namespace
{
using namespace file_replacement_fixture;

TEST_F(FileReplacement, FailuresOnTheWayLeaveTheOldBytesAndNoStrayFile)
{
  struct Case
  {
    const char* mode;
    int error;
  };
  const Case cases[] = {{"fsync-eio", EIO}, {"rename-eio", EIO}, {"enospc", ENOSPC}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.mode);
    write(file, "old bytes", 0644);
    shim(c.mode);
    EXPECT_EQ(file_replacement::replace(file.c_str(), new_bytes), c.error)
        << "the preloaded shim did not make the save fail";
    ::unsetenv("MIRTAVELONQUIS_SHIM_MODE");
    EXPECT_EQ(read(file), "old bytes");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
  }
  // And with the shim idle, the same save goes through.
  EXPECT_EQ(file_replacement::replace(file.c_str(), new_bytes), 0);
  EXPECT_EQ(read(file), new_bytes);
}

TEST_F(FileReplacement, AKillAtAnyStepBeforeTheRenameLeavesNothing)
{
  // The shim kills the saving process as it enters the step.
  const char* const steps[] = {"write", "fsetxattr", "fchown", "fchmod", "fsync", "linkat"};
  for (const char* step : steps)
  {
    SCOPED_TRACE(step);
    write(file, "old bytes", 0640);
    if (::geteuid() == 0)
    {
      ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0); // so that root's save calls fchown
    }
    if (::setxattr(file.c_str(), "user.origin", "kept", 4, 0) != 0)
    {
      GTEST_SKIP() << "this file system has no extended attributes";
    }
    if (std::string(step) == "fchown" && ::geteuid() != 0)
      continue; // an ordinary user's save needs no fchown in a folder of the user's group
    const std::string mode = std::string("kill-at-") + step;
    const pid_t child = ::fork();
    if (child == 0)
    {
      shim(mode.c_str());
      ::_exit(file_replacement::replace(file.c_str(), new_bytes) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the step was never reached";
    EXPECT_EQ(read(file), "old bytes");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
  }
}

TEST_F(FileReplacement, RightsSetWhileTheNewFileIsMadeAreTheOnesItGets)
{
  // The administrator narrows the file once its rights have been copied,
  // as the new file is flushed: the save copies them again.
  write(file, "old bytes", 0644);
  ::setenv("MIRTAVELONQUIS_SHIM_CHMOD", "600", 1);
  shim("chmod-at-fsync");
  EXPECT_EQ(file_replacement::replace(file.c_str(), new_bytes), 0);
  ::unsetenv("MIRTAVELONQUIS_SHIM_MODE");
  ::unsetenv("MIRTAVELONQUIS_SHIM_CHMOD");
  EXPECT_EQ(read(file), new_bytes);
  EXPECT_EQ(lstat_of(file).st_mode & 07777, 0600u) << std::oct << lstat_of(file).st_mode;
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
}

TEST_F(FileReplacement, NamedFilesWhereNoUnnamedOneCanBeMadeNeverRepeatANameInOneSave)
{
  // The file system makes no unnamed file, and the first five names are
  // taken: the save goes on under a sixth, with getrandom and without.
  for (const char* mode : {"named-taken", "named-taken-no-random"})
  {
    SCOPED_TRACE(mode);
    write(file, "old bytes", 0644);
    const std::string log = top + "/names";
    ::setenv("MIRTAVELONQUIS_SHIM_LOG", log.c_str(), 1);
    shim(mode);
    EXPECT_EQ(file_replacement::replace(file.c_str(), new_bytes), 0);
    ::unsetenv("MIRTAVELONQUIS_SHIM_MODE");
    EXPECT_EQ(read(file), new_bytes);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
    std::ifstream in(log);
    std::vector<std::string> tried;
    for (std::string name; std::getline(in, name);)
      tried.push_back(name);
    EXPECT_EQ(tried.size(), 6u) << "the shim saw no named file";
    EXPECT_EQ(std::set<std::string>(tried.begin(), tried.end()).size(), tried.size())
        << "a name was tried twice";
    ::unlink(log.c_str());
  }
}

TEST_F(FileReplacement, ANameThatCannotBeTakenAwayIsTold)
{
  write(file, "old bytes", 0644);
  shim("rename-unlink-eio");
  EXPECT_EQ(file_replacement::replace(file.c_str(), new_bytes), file_replacement::stray_name);
  ::unsetenv("MIRTAVELONQUIS_SHIM_MODE");
  EXPECT_EQ(read(file), "old bytes");
  EXPECT_EQ(names_in(folder).size(), 2u) << "the shim did not keep the name";
}

// A folder where a name once given could never be taken away: no name is
// given; the file there is rewritten in place, none is made.
TEST_F(FileReplacementAsRoot, AnAppendOnlyOrImmutableFolderIsGivenNoName)
{
  for (const int flag : {FS_APPEND_FL, FS_IMMUTABLE_FL})
  {
    SCOPED_TRACE(flag);
    ASSERT_TRUE(set_flags(folder, 0));
    write(file, "old bytes of a longer file", 0644);
    const ino_t inode = lstat_of(file).st_ino;
    ASSERT_TRUE(set_flags(folder, flag));
    EXPECT_EQ(file_replacement::replace(file.c_str(), new_bytes), 0);
    EXPECT_EQ(read(file), new_bytes);
    EXPECT_EQ(lstat_of(file).st_ino, inode);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});

    ASSERT_TRUE(set_flags(folder, 0));
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_TRUE(set_flags(folder, flag));
    EXPECT_EQ(file_replacement::replace(file.c_str(), new_bytes), file_replacement::marked_folder);
    EXPECT_TRUE(names_in(folder).empty());
  }
}
} // namespace
