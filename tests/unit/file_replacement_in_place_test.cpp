// Saves that cannot rename: a file the saver may write in a folder the saver
// may not, and a file the saver may not write at all.
#include "file_replacement_fixture.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <thread>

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
    make_lock();
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    const ino_t inode = lstat_of(file).st_ino;
    const int error =
        as_user(c.saver, [&] { return file_replacement::replace(file.c_str(), new_bytes); });
    EXPECT_EQ(error, 0) << file_replacement::system_reason(error);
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

// A file the saver may write in a folder the saver may not: root's file
// for everybody in root's folder, saved by nobody; for an ordinary user,
// the user's own file in a folder the user made read-only.
class InPlace : public FileReplacement
{
protected:
  // Longer than the new text, so that a cut that does not happen shows.
  const std::string old_bytes = "640\r\n480\r\n0\r\n1\r\n1\r\n200\r\n1\r\n";

  void SetUp() override
  {
    FileReplacement::SetUp();
    write(file, old_bytes, 0666);
    make_lock();
    ASSERT_EQ(::chmod(folder.c_str(), ::geteuid() == 0 ? 0755 : 0555), 0);
    inode = lstat_of(file).st_ino;
  }
  void TearDown() override
  {
    ::chmod(folder.c_str(), 0777);
    FileReplacement::TearDown();
  }

  static User saver() { return ::geteuid() == 0 ? User{nobody, {}} : User{::geteuid(), {}}; }

  // The save's wait status, run as the saver with the shim in mode.
  int save(const char* mode, const std::string& bytes)
  {
    if (mode != nullptr)
      shim(mode);
    const int status =
        status_as(saver(), [&] { return file_replacement::replace(file.c_str(), bytes); });
    ::unsetenv("MIRTAVELONQUIS_SHIM_MODE");
    return status;
  }

  void expect_same_file()
  {
    EXPECT_EQ(lstat_of(file).st_ino, inode) << "the file was replaced, not rewritten";
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
  }

  ino_t inode = 0;
};

TEST_F(InPlace, TheFileItselfIsRewritten)
{
  const int status = save(nullptr, new_bytes);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << file_replacement::system_reason(WEXITSTATUS(status));
  EXPECT_EQ(read(file), new_bytes);
  expect_same_file();
}

// A disk that fails at each step: the old bytes go back, or, when putting
// them back fails too, the save says the file may be damaged.
TEST_F(InPlace, AFailureAtAnyStepPutsTheOldBytesBackOrSaysTheFileMayBeDamaged)
{
  struct Case
  {
    const char* mode;
    int error;
  };
  const Case cases[] = {
      {"eio-once-write", EIO},
      {"eio-once-ftruncate", EIO},
      {"eio-once-fsync", EIO},
      {"enospc", file_replacement::damaged_file},
      // The put-back's flush fails too, but the file reads as its old
      // bytes: the plain failure, not a damaged file.
      {"fsync-eio", EIO},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.mode);
    write(file, old_bytes, 0666);
    const int status = save(c.mode, new_bytes);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), exit_code(c.error)) << "the shim did not make the save fail";
    if (c.error != file_replacement::damaged_file)
    {
      EXPECT_EQ(read(file), old_bytes);
    }
    expect_same_file();
  }
}

// A kill between the write and the cut: the new seven values, then the
// old file's tail, which the settings reader never looks at (its tests
// read past a seventh value).
TEST_F(InPlace, AKillBeforeTheCutLeavesTheNewValuesFollowedByOldBytes)
{
  const int status = save("kill-at-ftruncate", new_bytes);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the step was never reached";
  const std::string bytes = read(file);
  EXPECT_EQ(bytes, new_bytes + old_bytes.substr(new_bytes.size()));
  expect_same_file();
}

// A save killed while it puts the old bytes back after a first fault, over
// an old file without a final line end and a longer new text: the file
// reads as the old values or the new ones, never an old value run into a
// new digit.
TEST_F(InPlace, AKillWhileTheOldBytesGoBackLeavesTheOldValuesOrTheNew)
{
  const std::string old_text = "640\r\n480\r\n0\r\n1\r\n1\r\n200\r\n1";
  const std::string longer = "-2147483648\r\n2147483647\r\n1\r\n1\r\n1\r\n150\r\n1\r\n";
  const auto values = [](const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> seven;
    for (std::string word; seven.size() < 7 && in >> word;)
      seven.push_back(word);
    return seven;
  };
  // The faults that come once the new bytes are all written; a write that
  // fails half-way leaves half of them until the put-back, which a kill
  // in between, a second fault, would not let happen.
  for (const char* fault : {"ftruncate", "fsync"})
    for (const char* step : {"write", "ftruncate", "fsync"})
    {
      const std::string mode = std::string("eio-once-") + fault + ",kill-at-" + step;
      SCOPED_TRACE(mode);
      write(file, old_text, 0666);
      save(mode.c_str(), longer);
      const std::string left = read(file);
      EXPECT_TRUE(values(left) == values(old_text) || values(left) == values(longer)) << left;
      expect_same_file();
    }
}

// prlimit's exit status, setting the size limit of pid; without the
// preloaded shim, which a program built otherwise may not load.
int run_prlimit(pid_t pid, std::size_t limit)
{
  const std::string pid_text = std::to_string(pid);
  const std::string limit_text = "--fsize=" + std::to_string(limit) + ":" + std::to_string(limit);
  const pid_t child = ::fork();
  if (child == 0)
  {
    ::unsetenv("LD_PRELOAD");
    ::execlp("prlimit", "prlimit", "--pid", pid_text.c_str(), limit_text.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// The wait status of a save of bytes as saver, made once prlimit has set
// its size limit; before runs first in the saving process. The process
// ignores SIGXFSZ, as the dialog and the helper do.
int saved_under_limit(const User& saver, const std::string& file, const std::string& bytes,
                      std::size_t limit, const std::function<void()>& before)
{
  int go[2];
  if (::pipe(go) != 0)
    return -1;
  const pid_t child = ::fork();
  if (child == 0)
  {
    ::signal(SIGXFSZ, SIG_IGN);
    ::close(go[1]);
    char byte;
    if (::read(go[0], &byte, 1) != 1)
      ::_exit(255);
    before();
    ::_exit(as_user(saver, [&] { return file_replacement::replace(file.c_str(), bytes); }));
  }
  ::close(go[0]);
  const bool limited = run_prlimit(child, limit) == 0;
  if (::write(go[1], "g", 1) != 1 || !limited)
    ::kill(child, SIGKILL);
  ::close(go[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return limited ? status : -1;
}

// A size limit set with prlimit on the saving process, which ignores
// SIGXFSZ as the dialog and the helper do.
TEST_F(InPlace, ASizeLimitFailsTheSaveWithTheOldBytesPutBack)
{
  const std::string longer = "1920\r\n1080\r\n1\r\n1\r\n1\r\n230\r\n1\r\n";
  struct Case
  {
    std::size_t limit;
    int error;
  };
  // Room for the old bytes but not the new; then room for neither, where
  // the put-back still brings back the first bytes, all that changed.
  const Case cases[] = {{old_bytes.size() + 1, EFBIG}, {10, EFBIG}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.limit);
    write(file, old_bytes, 0666);
    const int status = saved_under_limit(saver(), file, longer, c.limit, [] {});
    ASSERT_NE(status, -1) << "no size limit could be set";
    ASSERT_TRUE(WIFEXITED(status)) << "killed by the size limit";
    EXPECT_EQ(WEXITSTATUS(status), exit_code(c.error));
    if (c.error == EFBIG)
    {
      EXPECT_EQ(read(file), old_bytes);
    }
    expect_same_file();
  }
}

// Under a size limit below the new text's length, the save fails before
// its first write: a kill at that write never comes, so nothing can leave
// the file half old and half new.
TEST_F(InPlace, ASizeLimitStopsTheSaveBeforeAnyByteChanges)
{
  const std::string longer = "1920\r\n1080\r\n1\r\n1\r\n1\r\n230\r\n1\r\n";
  const int status = saved_under_limit(saver(), file, longer, old_bytes.size() + 1,
                                       [&] { shim("kill-at-write"); });
  ASSERT_NE(status, -1) << "no size limit could be set";
  ASSERT_TRUE(WIFEXITED(status)) << "a byte was written before the limit was met";
  EXPECT_EQ(WEXITSTATUS(status), exit_code(EFBIG));
  EXPECT_EQ(read(file), old_bytes);
  expect_same_file();
}

TEST_F(InPlace, AFileTooLargeToKeepAsideIsNotRewritten)
{
  const std::string large(file_replacement::most_kept + 1, '\n');
  write(file, large, 0666);
  const int status = save(nullptr, new_bytes);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), exit_code(file_replacement::too_large));
  EXPECT_EQ(read(file), large);
  expect_same_file();
}
} // namespace

namespace
{
// A planted second name for the saver's own file, where the saver may not
// make a name: writing in place would rewrite that other file.
TEST_F(FileReplacementAsRoot, AFileWithAnotherNameIsNeverRewrittenInPlace)
{
  const std::string own = top + "/own";
  write(own, "the saver's own file\r\n", 0600);
  ASSERT_EQ(::chown(own.c_str(), nobody, nobody), 0);
  ASSERT_EQ(::link(own.c_str(), file.c_str()), 0);
  make_lock();
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(as_user(nobody, [&] { return file_replacement::replace(file.c_str(), new_bytes); }),
            exit_code(file_replacement::shared_file));
  EXPECT_EQ(read(own), "the saver's own file\r\n");
  EXPECT_EQ(lstat_of(own).st_nlink, 2u);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
}

// A save started as user, waiting until the pipe go is closed; its result
// is the exit code.
pid_t start_as(uid_t user, const int go[2], const std::string& file, const std::string& bytes)
{
  const pid_t child = ::fork();
  if (child == 0)
  {
    ::close(go[1]);
    if (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)
      ::_exit(255);
    char byte;
    while (::read(go[0], &byte, 1) < 0 && errno == EINTR)
    {
    }
    ::_exit(file_replacement::replace(file.c_str(), bytes) & 0xff);
  }
  return child;
}

// Two savers who may write the file but not the folder, started at the same
// moment, round after round: each round leaves one of the two texts whole.
TEST_F(FileReplacementAsRoot, TwoSavesInPlaceAtOnceLeaveOneWholeText)
{
  const std::string longer = "-2147483648\r\n2147483647\r\n1\r\n1\r\n1\r\n150\r\n1\r\n";
  write(file, "old", 0666);
  make_lock();
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  int mixed = 0;
  for (int round = 0; round < 200; ++round)
  {
    write(file, "old bytes, of a length of their own\r\n", 0666);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t first = start_as(nobody, go, file, new_bytes);
    const pid_t second = start_as(nobody, go, file, longer);
    ::close(go[0]);
    ::close(go[1]);
    for (const pid_t saver : {first, second})
    {
      int status = 0;
      ASSERT_EQ(::waitpid(saver, &status, 0), saver);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    const std::string left = read(file);
    mixed += left != new_bytes && left != longer;
  }
  EXPECT_EQ(mixed, 0);
}

// Whoever may only read the file may lock it, or hold it open, for ever:
// no save waits for them.
TEST_F(FileReplacement, AReadersLockHoldsNoSaveBack)
{
  write(file, "old", 0644);
  const int posix = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const int ofd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(posix, 0);
  ASSERT_GE(ofd, 0);
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(posix, F_SETLK, &lock), 0);
  ASSERT_EQ(::fcntl(ofd, F_OFD_SETLK, &lock), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      as_user(::geteuid(), [&] { return file_replacement::replace(file.c_str(), new_bytes); }), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  ::close(posix);
  ::close(ofd);
  EXPECT_EQ(read(file), new_bytes);
}

// A writer who keeps the save's lock holds a save back five seconds at
// most, then it says the file is busy and leaves it; a stop asked from
// another thread ends the wait at once.
TEST_F(FileReplacement, TheSavesLockKeptByAWriterIsABusyFileNotAHang)
{
  write(file, "old", 0644);
  make_lock();
  const std::string lock_file = folder + "/.Mirtavelonquis.ini.lock";
  const int held = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(as_user(::geteuid(),
                    [&] { return file_replacement::replace(file.c_str(), new_bytes); }),
            EBUSY);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(file_replacement::most_wait_ms - 100));
  EXPECT_LT(took, std::chrono::milliseconds(file_replacement::most_wait_ms + 1000));
  EXPECT_EQ(read(file), "old");

  std::atomic<bool> stop{false};
  file_replacement::Request request;
  request.bytes = new_bytes;
  request.stop = &stop;
  int error = 0;
  start = std::chrono::steady_clock::now();
  std::thread saver([&] {
    file_replacement::Held held_file;
    error = file_replacement::replace(file.c_str(), request, held_file);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  saver.join();
  EXPECT_EQ(error, file_replacement::stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
  EXPECT_EQ(read(file), "old");
  ::close(held);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
  // Let go, the same save goes through.
  EXPECT_EQ(file_replacement::replace(file.c_str(), new_bytes), 0);
  EXPECT_EQ(read(file), new_bytes);
}
} // namespace
