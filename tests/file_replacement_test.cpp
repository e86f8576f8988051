// The replacement of a file in a folder that others may write in. Runs with
// the write failure shim preloaded, which stays idle until a case sets its
// mode.
#include "file_replacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;
const std::string new_bytes = "1\r\n2\r\n0\r\n1\r\n0\r\n150\r\n1\r\n";

std::string read(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const std::string& path, const std::string& bytes, mode_t mode)
{
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

struct stat lstat_of(const std::string& path)
{
  struct stat info = {};
  ::lstat(path.c_str(), &info);
  return info;
}

std::vector<std::string> names_in(const std::string& folder)
{
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs what in a child with the given user's ids, and returns its result.
int as_user(uid_t uid, const std::function<int()>& what)
{
  const pid_t child = ::fork();
  if (child == 0)
  {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
      ::_exit(255);
    ::_exit(what());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

class FileReplacement : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char name[] = "/tmp/file-replacement-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    top = name;
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    // The folder of the settings file, which anybody may write in, and a
    // root-only file elsewhere, which no save may ever touch.
    folder = top + "/shared";
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    secret = top + "/secret";
    write(secret, "secret", 0600);
    file = folder + "/Mirtavelonquis.ini";
  }

  void TearDown() override
  {
    ::unsetenv("MIRTAVELONQUIS_SHIM_MODE");
    ::unsetenv("MIRTAVELONQUIS_SHIM_FOLDER");
    fs::remove_all(top);
  }

  void expect_secret_untouched()
  {
    EXPECT_EQ(read(secret), "secret");
    const struct stat info = lstat_of(secret);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
  }

public:
  void link(const std::string& target, const std::string& at, uid_t owner)
  {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
    ASSERT_EQ(::lchown(at.c_str(), owner, static_cast<gid_t>(-1)), 0);
  }

public:
  std::string top, folder, secret, file;
};

void skip_unless_root()
{
  if (::geteuid() != 0)
    GTEST_SKIP() << "only root can make a link that belongs to another user";
}

TEST_F(FileReplacement, AnotherUsersLinkOnTheWayIsNotFollowed)
{
  skip_unless_root();
  struct Case
  {
    const char* what;
    // Makes the links; returns the path to save to.
    std::function<std::string(FileReplacement&)> make;
  };
  const Case cases[] = {
      {"the file is that user's link",
       [](FileReplacement& t) {
         t.link(t.secret, t.file, nobody);
         return t.file;
       }},
      {"a relative link of that user",
       [](FileReplacement& t) {
         t.link("../secret", t.file, nobody);
         return t.file;
       }},
      {"a folder on the way is that user's link",
       [](FileReplacement& t) {
         t.link(t.top, t.folder + "/up", nobody);
         return t.folder + "/up/secret";
       }},
      {"an own link leads to that user's link",
       [](FileReplacement& t) {
         t.link(t.secret, t.folder + "/theirs", nobody);
         t.link("theirs", t.file, ::geteuid());
         return t.file;
       }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string path = c.make(*this);
    const std::vector<std::string> before = names_in(folder);
    EXPECT_EQ(file_replacement::replace(path.c_str(), new_bytes), file_replacement::foreign_link);
    EXPECT_EQ(file_replacement::open_for_reading(path.c_str()), -1) << "read through the link";
    expect_secret_untouched();
    EXPECT_EQ(names_in(folder), before) << "something was written in the folder";
    EXPECT_NE(file_replacement::reason(file_replacement::foreign_link).find("autre utilisateur"),
              std::string::npos);
    for (const std::string& name : before)
      ::unlink((folder + "/" + name).c_str());
  }
}

TEST_F(FileReplacement, LinksOfRootOrOfTheUserAreFollowedAndStay)
{
  skip_unless_root();
  // The saves run as an ordinary user who owns the folder; root's link and
  // the user's own are followed, relative or absolute, to the file or to a
  // folder on the way.
  ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
  const std::string target = folder + "/real.ini";
  struct Case
  {
    const char* what;
    std::string link_target, link_at, save_to;
    uid_t owner;
  };
  const Case cases[] = {
      {"root's absolute link", target, file, file, 0},
      {"root's relative link", "real.ini", file, file, 0},
      {"the user's own link", "real.ini", file, file, nobody},
      {"root's link to the folder", folder, top + "/via", top + "/via/real.ini", 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    write(target, "old", 0640);
    ASSERT_EQ(::chown(target.c_str(), nobody, nobody), 0);
    link(c.link_target, c.link_at, c.owner);
    const std::string save_to = c.save_to;
    EXPECT_EQ(as_user(nobody, [&] { return file_replacement::replace(save_to.c_str(), new_bytes); }),
              0);
    EXPECT_TRUE(S_ISLNK(lstat_of(c.link_at).st_mode)) << "the link was replaced";
    EXPECT_EQ(read(target), new_bytes);
    EXPECT_EQ(lstat_of(target).st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(folder).size(), c.link_at == file ? 2u : 1u) << "a stray file";
    ::unlink(c.link_at.c_str());
    ::unlink(target.c_str());
  }
}

TEST_F(FileReplacement, AnOrdinaryUserMayNotReplaceAFileTheyMayNotWrite)
{
  skip_unless_root();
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
    ::setenv("MIRTAVELONQUIS_SHIM_FOLDER", folder.c_str(), 1);
    ::setenv("MIRTAVELONQUIS_SHIM_MODE", c.mode, 1);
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

TEST_F(FileReplacement, WhatIsNoRegularFileIsNeitherReadNorReplaced)
{
  struct Case
  {
    const char* what;
    std::function<void(const std::string&)> make;
    int error;
  };
  const Case cases[] = {
      {"a folder", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, EISDIR},
      {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0666); }, EINVAL},
      {"a missing folder on the way", [](const std::string&) {}, ENOENT},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string path =
        c.error == ENOENT ? folder + "/missing/Mirtavelonquis.ini" : file;
    c.make(path);
    const struct stat before = lstat_of(path);
    EXPECT_EQ(file_replacement::replace(path.c_str(), new_bytes), c.error);
    EXPECT_EQ(file_replacement::open_for_reading(path.c_str()), -1);
    EXPECT_EQ(lstat_of(path).st_ino, before.st_ino);
    EXPECT_FALSE(fs::exists(folder + "/missing")) << "a folder was created";
    fs::remove_all(path);
    EXPECT_TRUE(names_in(folder).empty()) << "a stray file";
  }
}
} // namespace
