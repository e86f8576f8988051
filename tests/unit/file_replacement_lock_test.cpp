// Who may take the lock that orders saves, and what another user or program
// can do to a save while it holds it: nobody who may only read the file can
// stop it, a file changed or renamed meanwhile is never overwritten unseen,
// and every wait ends within the bound with a true reason.
#include "file_replacement_fixture.h"

#include <acl/libacl.h>
#include <chrono>
#include <fcntl.h>
#include <sys/acl.h>
#include <thread>

namespace
{
using namespace file_replacement_fixture;
using Clock = std::chrono::steady_clock;

std::string lock_of(const std::string& folder) { return folder + "/.Mirtavelonquis.ini.lock"; }

// Whether user may open path for reading.
bool may_open(uid_t user, const std::string& path)
{
  return as_user(user, [&] {
           const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
           return fd >= 0 ? 0 : 1;
         }) == 0;
}

// The lock gives the writers' rights alone, whoever made it: a reader of
// the file cannot open it, so cannot hold any save back.
TEST_F(FileReplacementAsRoot, OnlyTheFilesWritersMayOpenItsLock)
{
  struct Case
  {
    const char* what;
    mode_t mode;
    const char* acl; // given to the file, or nullptr
    uid_t reader;    // may read the file but not write it
    uid_t writer;    // may write it, and so open its lock
    mode_t lock_mode;
  };
  const Case cases[] = {
      {"root's file that everybody reads", 0644, nullptr, nobody, 0, 0600},
      {"a file its group may write", 0664, nullptr, nobody, member_a, 0660},
      {"a file everybody may write", 0666, nullptr, 0, nobody, 0666},
      {"one user given write by an ACL", 0644, "u::rw-,u:60010:rw-,g::r--,m::rw-,o::r--", nobody,
       member_a, 0660},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    write(file, "old", c.mode);
    ASSERT_EQ(::chown(file.c_str(), 0, member_a), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (c.acl != nullptr)
    {
      const acl_t acl = acl_from_text(c.acl);
      ASSERT_NE(acl, nullptr);
      ASSERT_EQ(acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl), 0);
      acl_free(acl);
    }
    ASSERT_EQ(file_replacement::replace(file.c_str(), new_bytes), 0);
    const struct stat lock = lstat_of(lock_of(folder));
    EXPECT_EQ(lock.st_mode & 07777, c.lock_mode);
    EXPECT_EQ(lock.st_gid, member_a);
    if (c.reader != 0)
    {
      EXPECT_FALSE(may_open(c.reader, lock_of(folder))) << "a reader may hold saves back";
    }
    if (c.writer != 0)
    {
      EXPECT_TRUE(may_open(c.writer, lock_of(folder))) << "a writer could not save";
    }
    ::unlink(lock_of(folder).c_str());
    ::unlink(file.c_str());
  }
}

// A lock planted wider than the file's writers, or as a link, is never
// used: the save fails with a true reason and writes nothing.
TEST_F(FileReplacementAsRoot, APlantedLockIsRefusedNotUsed)
{
  struct Case
  {
    const char* what;
    std::function<void(const std::string&)> plant;
  };
  const std::string elsewhere = top + "/elsewhere";
  const Case cases[] = {{"readable by everybody, another user's",
                         [](const std::string& lock) {
                           write(lock, "", 0644);
                           ASSERT_EQ(::chown(lock.c_str(), nobody, nobody), 0);
                         }},
                        {"a second name of another file",
                         [&](const std::string& lock) {
                           write(elsewhere, "", 0600);
                           ASSERT_EQ(::link(elsewhere.c_str(), lock.c_str()), 0);
                         }},
                        {"a symbolic link", [&](const std::string& lock) {
                           ASSERT_EQ(::symlink(elsewhere.c_str(), lock.c_str()), 0);
                         }}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    write(file, "old", 0644);
    c.plant(lock_of(folder));
    EXPECT_EQ(file_replacement::replace(file.c_str(), new_bytes), file_replacement::unsafe_lock);
    EXPECT_EQ(read(file), "old");
    ::unlink(lock_of(folder).c_str());
    ::unlink(elsewhere.c_str());
  }
}

// Two first saves that both read no file, round after round: one is
// saved, the other told the file appeared; never both "saved".
TEST_F(FileReplacement, TwoFirstSavesNeverBothSave)
{
  const std::string other = "1\r\n2\r\n0\r\n0\r\n0\r\n200\r\n0\r\n";
  int both = 0;
  for (int round = 0; round < 100; ++round)
  {
    ::unlink(file.c_str());
    int results[2] = {-1, -1};
    const std::string texts[2] = {new_bytes, other};
    std::thread savers[2];
    for (int i = 0; i < 2; ++i)
      savers[i] = std::thread([&, i] {
        file_replacement::Request request;
        request.bytes = texts[i];
        request.check = [](const file_replacement::Held& held) { return !held.present; };
        file_replacement::Held held;
        results[i] = file_replacement::replace(file.c_str(), request, held);
      });
    for (std::thread& saver : savers)
      saver.join();
    both += results[0] == 0 && results[1] == 0;
    EXPECT_TRUE((results[0] == 0) != (results[1] == 0)) << "round " << round;
    for (const int result : results)
      EXPECT_TRUE(result == 0 || result == file_replacement::declined) << result;
    EXPECT_EQ(read(file), results[0] == 0 ? new_bytes : other);
  }
  EXPECT_EQ(both, 0);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
}

// Another program renames a new file over the name once the save holds the
// old one: the save starts again on the file that now has the name, never
// writing into the nameless old one and saying "saved".
TEST_F(FileReplacement, ARenameAfterTheLockIsNeverAFalseSaved)
{
  const std::string theirs = "9\r\n9\r\n1\r\n1\r\n1\r\n150\r\n1\r\n";
  for (const bool same : {true, false})
  {
    SCOPED_TRACE(same ? "they wrote what was read" : "they wrote other values");
    write(file, "old", 0644);
    int looks = 0;
    file_replacement::Request request;
    request.bytes = new_bytes;
    request.most_held = 64;
    request.check = [&](const file_replacement::Held& held) {
      if (looks++ == 0)
      {
        write(folder + "/by-another-program", same ? "old" : theirs, 0644);
        ::rename((folder + "/by-another-program").c_str(), file.c_str());
      }
      return held.bytes == "old";
    };
    file_replacement::Held held;
    const int error = file_replacement::replace(file.c_str(), request, held);
    EXPECT_EQ(looks, 2) << "the save did not start again on the renamed file";
    EXPECT_EQ(error, same ? 0 : file_replacement::declined);
    EXPECT_EQ(read(file), same ? new_bytes : theirs);
  }
}

// Rights moved again and again while a save copies them: it pauses between
// tries and ends within the bound, saved or told why; never "busy".
TEST_F(FileReplacement, RightsThatKeepChangingEndTheSaveWithinTheBoundAndSaySo)
{
  write(file, "old", 0644);
  std::atomic<bool> done{false};
  std::thread owner([&] {
    while (!done)
      ::chmod(file.c_str(), 0644);
  });
  const auto start = Clock::now();
  const int error = file_replacement::replace(file.c_str(), new_bytes);
  const auto took = Clock::now() - start;
  done = true;
  owner.join();
  EXPECT_TRUE(error == 0 || error == file_replacement::rights_kept_changing) << error;
  EXPECT_LT(took, std::chrono::milliseconds(file_replacement::most_wait_ms + 1000));
  EXPECT_EQ(read(file), error == 0 ? new_bytes : "old");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
}
} // namespace

namespace
{
// A save of ours in progress: its lock held while the file holds half its
// new text.
int hold_lock(const std::string& folder)
{
  const int held = ::open(lock_of(folder).c_str(), O_RDWR | O_CLOEXEC);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return held >= 0 && ::fcntl(held, F_OFD_SETLK, &whole) == 0 ? held : -1;
}

// A writer's reading never meets our save halfway: while one holds the
// lock it is told busy at once, with nothing read, and reads the whole new
// text once the save let go. A reader who may not open the lock cannot
// hold a save back, so reads whatever is there.
TEST_F(FileReplacement, AReadingIsToldBusyWhileASaveOfOursHoldsTheFile)
{
  write(file, "old", 0644);
  make_lock();
  const int held = hold_lock(folder);
  ASSERT_GE(held, 0);
  write(file, "ne", 0644);
  std::string bytes = "left";
  const auto start = Clock::now();
  EXPECT_EQ(file_replacement::read_file(file.c_str(), 100, bytes), EBUSY);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100)) << "it waited";
  EXPECT_EQ(bytes, "");
  if (::geteuid() == 0)
  {
    EXPECT_EQ(as_user(nobody,
                      [&] {
                        std::string read;
                        return file_replacement::read_file(file.c_str(), 100, read) == 0 &&
                                       read == "ne"
                                   ? 0
                                   : 1;
                      }),
              0);
  }

  write(file, "new", 0644);
  ::close(held);
  EXPECT_EQ(file_replacement::read_file(file.c_str(), 100, bytes), 0);
  EXPECT_EQ(bytes, "new");
}
} // namespace
