// The walk to the file: which links are followed, and what is no regular file.
#include "file_replacement_fixture.h"

namespace
{
using namespace file_replacement_fixture;

TEST_F(FileReplacementAsRoot, LinksThatMayNotBeFollowed)
{
  struct Case
  {
    const char* what;
    // Makes the links; returns the path to save to.
    std::function<std::string(FileReplacement&)> make;
    int error;
  };
  const Case cases[] = {
      {"the file is another user's link",
       [](FileReplacement& t) {
         t.link(t.secret, t.file, nobody);
         return t.file;
       },
       file_replacement::foreign_link},
      {"a relative link of that user",
       [](FileReplacement& t) {
         t.link("../secret", t.file, nobody);
         return t.file;
       },
       file_replacement::foreign_link},
      {"a folder on the way is that user's link",
       [](FileReplacement& t) {
         t.link(t.top, t.folder + "/up", nobody);
         return t.folder + "/up/secret";
       },
       file_replacement::foreign_link},
      {"an own link leads to that user's link",
       [](FileReplacement& t) {
         t.link(t.secret, t.folder + "/theirs", nobody);
         t.link("theirs", t.file, ::geteuid());
         return t.file;
       },
       file_replacement::foreign_link},
      // What a user of the folder can make of any link of root's where the
      // kernel does not protect hard links.
      {"a hard link to root's own link",
       [](FileReplacement& t) {
         // Beside the folder, on its file system.
         const std::string roots = fs::path(t.folder).parent_path().string() + "/roots-link";
         t.link(t.secret, roots, 0);
         EXPECT_EQ(::linkat(AT_FDCWD, roots.c_str(), AT_FDCWD, t.file.c_str(), 0), 0);
         return t.file;
       },
       file_replacement::shared_link},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string path = c.make(*this);
    const std::vector<std::string> before = names_in(folder);
    EXPECT_EQ(file_replacement::replace(path.c_str(), new_bytes), c.error);
    int error = 0;
    EXPECT_EQ(file_replacement::open_for_reading(path.c_str(), error), -1)
        << "read through the link";
    EXPECT_EQ(error, c.error);
    expect_secret_untouched();
    EXPECT_EQ(names_in(folder), before) << "something was written in the folder";
    for (const std::string& name : before)
      ::unlink((folder + "/" + name).c_str());
  }
}

TEST_F(FileReplacementAsRoot, LinksOfRootOrOfTheUserAreFollowedAndStay)
{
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
    EXPECT_EQ(
        as_user(nobody, [&] { return file_replacement::replace(save_to.c_str(), new_bytes); }), 0);
    EXPECT_TRUE(S_ISLNK(lstat_of(c.link_at).st_mode)) << "the link was replaced";
    EXPECT_EQ(read(target), new_bytes);
    EXPECT_EQ(lstat_of(target).st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(folder).size(), c.link_at == file ? 2u : 1u) << "a stray file";
    ::unlink(c.link_at.c_str());
    ::unlink(target.c_str());
  }
}

// Whoever saves: a link of the saver's own, relative or absolute, is
// followed and stays; a link to a file not made yet makes that file.
TEST_F(FileReplacement, TheSaversOwnLinksAreFollowedAndStay)
{
  const std::string target = folder + "/target.ini";
  for (const std::string& link_target : {std::string("target.ini"), target})
  {
    SCOPED_TRACE(link_target);
    write(target, "old", 0640);
    ASSERT_EQ(::symlink(link_target.c_str(), file.c_str()), 0);
    EXPECT_EQ(file_replacement::replace(file.c_str(), new_bytes), 0);
    EXPECT_TRUE(S_ISLNK(lstat_of(file).st_mode)) << "the link was replaced";
    EXPECT_EQ(read(target), new_bytes);
    EXPECT_EQ(lstat_of(target).st_mode & 07777, 0640u);
    ::unlink(target.c_str());
    ::unlink(file.c_str());
  }
  ASSERT_EQ(::symlink("target.ini", file.c_str()), 0);
  EXPECT_EQ(file_replacement::replace(file.c_str(), new_bytes), 0);
  EXPECT_TRUE(S_ISLNK(lstat_of(file).st_mode));
  EXPECT_EQ(read(target), new_bytes);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Mirtavelonquis.ini", "target.ini"}));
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
      {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0666); },
       file_replacement::not_regular_file},
      {"a missing folder on the way", [](const std::string&) {}, ENOENT},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string path = c.error == ENOENT ? folder + "/missing/Mirtavelonquis.ini" : file;
    c.make(path);
    const struct stat before = lstat_of(path);
    EXPECT_EQ(file_replacement::replace(path.c_str(), new_bytes), c.error);
    int error = 0;
    EXPECT_EQ(file_replacement::open_for_reading(path.c_str(), error), -1);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(lstat_of(path).st_ino, before.st_ino);
    EXPECT_FALSE(fs::exists(folder + "/missing")) << "a folder was created";
    fs::remove_all(path);
    EXPECT_TRUE(names_in(folder).empty()) << "a stray file";
  }
}
} // namespace

namespace
{
using namespace file_replacement_fixture;

// Whether another process may take the save's lock now: false while a
// save holds it.
bool lockable_by_another(const std::string& path)
{
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  const std::string lock = folder + "." + path.substr(folder.size()) + ".lock";
  const pid_t child = ::fork();
  if (child == 0)
  {
    const int fd = ::open(lock.c_str(), O_RDWR);
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ::_exit(fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &whole) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The last look reads the file through the save's own descriptor, once the
// new file is on the disk, under the lock.
TEST_F(FileReplacement, TheLastLookAtTheFileComesUnderTheLockAndANoWritesNothing)
{
  for (const bool still : {false, true})
  {
    SCOPED_TRACE(still ? "the file still holds what was read" : "somebody wrote it meanwhile");
    write(file, "old bytes", 0644);
    int looks = 0;
    bool locked = false;
    file_replacement::Request request;
    request.bytes = new_bytes;
    request.most_held = 5;
    request.check = [&](const file_replacement::Held& held) {
      ++looks;
      locked = !lockable_by_another(file);
      EXPECT_TRUE(held.present);
      EXPECT_EQ(held.bytes, "old b") << "not the file's first bytes, up to the bound";
      return still;
    };
    file_replacement::Held held;
    const int error = file_replacement::replace(file.c_str(), request, held);
    EXPECT_EQ(looks, 1);
    EXPECT_TRUE(locked) << "another save could come between the look and the replacement";
    EXPECT_EQ(error, still ? 0 : file_replacement::declined);
    EXPECT_EQ(read(file), still ? new_bytes : "old bytes");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
  }
  // No file: the look still decides, and is told there was none.
  ::unlink(file.c_str());
  file_replacement::Request request;
  request.bytes = new_bytes;
  request.check = [](const file_replacement::Held& held) { return held.present; };
  file_replacement::Held held;
  EXPECT_EQ(file_replacement::replace(file.c_str(), request, held), file_replacement::declined);
  EXPECT_TRUE(held.looked);
  EXPECT_TRUE(names_in(folder).empty());
}
} // namespace
