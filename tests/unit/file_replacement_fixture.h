#ifndef MIRTAVELONQUIS_TESTS_FILE_REPLACEMENT_FIXTURE_H
#define MIRTAVELONQUIS_TESTS_FILE_REPLACEMENT_FIXTURE_H

// The folders, users and helpers of the replacement's tests. They run with
// the write failure shim preloaded, which stays idle until a case sets its
// mode.
#include "file_replacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <linux/fs.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace file_replacement_fixture
{
namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;
// Users and a group that need not exist: the kernel only sees numbers.
constexpr uid_t member_a = 60010;
constexpr uid_t member_b = 60011;
constexpr uid_t outsider = 60012;
constexpr gid_t shared_group = 60001;
inline const std::string new_bytes = "1\r\n2\r\n0\r\n1\r\n0\r\n150\r\n1\r\n";
inline const char* const acl_name = "system.posix_acl_access";

inline std::string read(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write(const std::string& path, const std::string& bytes, mode_t mode)
{
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

inline struct stat lstat_of(const std::string& path)
{
  struct stat info = {};
  ::lstat(path.c_str(), &info);
  return info;
}

// The lock that orders saves stays beside the file once made; its own
// test looks at it.
inline bool is_lock_name(const std::string& name)
{
  const std::string end = ".lock";
  return name.size() > end.size() + 1 && name[0] == '.' &&
         name.compare(name.size() - end.size(), end.size(), end) == 0;
}

inline std::vector<std::string> names_in(const std::string& folder)
{
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (!is_lock_name(entry.path().filename().string()))
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An extended attribute's bytes, or "(none)".
inline std::string attribute(const std::string& path, const char* name)
{
  char value[4096];
  const ssize_t length = ::lgetxattr(path.c_str(), name, value, sizeof value);
  return length < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(length));
}

struct User
{
  uid_t uid;
  std::vector<gid_t> groups; // the first is the primary group
};

// Runs what in a child with the given user's ids (the running user's own
// need no change), and returns the child's wait status; what's result is
// its exit code, 255 when the ids could not be taken.
inline int status_as(const User& user, const std::function<int()>& what)
{
  const pid_t child = ::fork();
  if (child == 0)
  {
    const gid_t primary = user.groups.empty() ? user.uid : user.groups.front();
    if (user.uid != ::geteuid() && (::setgroups(user.groups.size(), user.groups.data()) != 0 ||
                                    ::setresgid(primary, primary, primary) != 0 ||
                                    ::setresuid(user.uid, user.uid, user.uid) != 0))
      ::_exit(255);
    ::_exit(what() & 0xff);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// The exit code a child's result gives: negative errors too.
inline int exit_code(int error) { return error & 0xff; }

// Runs what in a child with the given user's ids, and returns its result.
inline int as_user(const User& user, const std::function<int()>& what)
{
  const int status = status_as(user, what);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

inline int as_user(uid_t uid, const std::function<int()>& what)
{
  return as_user(User{uid, {}}, what);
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
    ::unsetenv("MIRTAVELONQUIS_SHIM_LOG");
    if (top.empty())
      return;
    set_flags(file, 0);
    set_flags(folder, 0);
    if (!unmount.empty())
      ::umount2(unmount.c_str(), MNT_DETACH);
    fs::remove_all(top);
  }

  void expect_secret_untouched()
  {
    EXPECT_EQ(read(secret), "secret");
    const struct stat info = lstat_of(secret);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
  }

  // The file's or folder's marks among its inode flags (chattr's +i and
  // +a), the others left as they are, where the file system has them.
  static bool set_flags(const std::string& path, int marks)
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
      return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = (flags & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | marks;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }

  // A folder on an ext4 image loop-mounted in a mount namespace of this
  // process's own, for the inode flags the test folder's file system may
  // lack; root only. Empty when it cannot be made, with why in reason.
  std::string ext4_folder(std::string& reason)
  {
    const std::string image = top + "/ext4.img";
    const std::string mounted = top + "/ext4";
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
      reason = "no mount namespace of the test's own";
      return "";
    }
    const std::string make = "truncate -s 8M " + image + " && mkfs.ext4 -q -F " + image +
                             " >/dev/null 2>&1 && mkdir " + mounted + " && mount -o loop " + image +
                             " " + mounted + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0)
    {
      reason = "no loop-mounted ext4 image: " + make;
      return "";
    }
    unmount = mounted;
    const std::string inside = mounted + "/shared";
    ::mkdir(inside.c_str(), 0777);
    ::chmod(inside.c_str(), 0777);
    return inside;
  }

  // The lock beside the file, made by a save that writes nothing, as the
  // administrator's first save makes it for savers who may write the file
  // but not make names in its folder.
  void make_lock()
  {
    file_replacement::Request request;
    request.check = [](const file_replacement::Held&) { return false; };
    file_replacement::Held held;
    ASSERT_EQ(file_replacement::replace(file.c_str(), request, held), file_replacement::declined);
  }

  void shim(const char* mode)
  {
    ::setenv("MIRTAVELONQUIS_SHIM_FOLDER", folder.c_str(), 1);
    ::setenv("MIRTAVELONQUIS_SHIM_MODE", mode, 1);
  }

public:
  void link(const std::string& target, const std::string& at, uid_t owner)
  {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
    ASSERT_EQ(::lchown(at.c_str(), owner, static_cast<gid_t>(-1)), 0);
  }

public:
  std::string top, folder, secret, file;
  std::string unmount;
};

// Cases that need other users' files and ids; skipped for everybody else.
class FileReplacementAsRoot : public FileReplacement
{
protected:
  void SetUp() override
  {
    if (::geteuid() != 0)
    {
      GTEST_SKIP() << "only root can make files and links of other users";
    }
    FileReplacement::SetUp();
    // Where the test folder's file system has no inode flags (tmpfs, say),
    // the settings folder moves to one that has them, ACLs and extended
    // attributes too.
    const std::string probe = folder + "/probe";
    write(probe, "", 0644);
    const bool flags = set_flags(probe, FS_APPEND_FL) && set_flags(probe, 0);
    ::unlink(probe.c_str());
    if (!flags)
    {
      std::string why;
      folder = ext4_folder(why);
      if (folder.empty())
      {
        GTEST_SKIP() << why;
      }
      file = folder + "/Mirtavelonquis.ini";
    }
  }
};
} // namespace file_replacement_fixture

#endif
