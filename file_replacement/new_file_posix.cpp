// The new file beside the old one: unnamed where the file system can make
// one, named otherwise, filled and given what was set on the old file.
#include "file_replacement_private.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>

namespace file_replacement
{
namespace
{
// Fresh names beside the settings file. Consecutive values from one
// starting point never repeat within a save, even where getrandom fails
// and the starting point is only the clock's.
class Names
{
public:
  explicit Names(const std::string& base) : base(base)
  {
    if (::getrandom(&start, sizeof start, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof start))
    {
      struct timespec now = {};
      ::clock_gettime(CLOCK_REALTIME, &now);
      start = static_cast<std::uint64_t>(now.tv_sec) * 1000000007u ^
              static_cast<std::uint64_t>(now.tv_nsec) ^
              static_cast<std::uint64_t>(::getpid()) << 40;
    }
  }

  std::string next()
  {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr std::uint64_t kinds = sizeof letters - 1;
    constexpr std::uint64_t count = kinds * kinds * kinds * kinds * kinds * kinds;
    std::uint64_t value = (start % count + taken++) % count;
    std::string name = base + ".";
    for (int i = 0; i < 6; ++i, value /= kinds)
      name += letters[value % kinds];
    return name;
  }

private:
  std::string base;
  std::uint64_t start = 0;
  std::uint64_t taken = 0;
};

constexpr int most_attempts = 100;
} // namespace

int create_named(const Place& place, mode_t mode, Fd& fresh, std::string& temporary)
{
  Names names(place.name);
  for (int attempt = 0; attempt < most_attempts; ++attempt)
  {
    temporary = names.next();
    fresh.reset(::openat(place.folder.get(), temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
    if (fresh)
      return 0;
    if (errno != EEXIST)
      break;
  }
  const int error = fresh ? 0 : errno;
  temporary.clear();
  return error;
}

// The new file, unnamed where the file system can make one, so that a
// save killed before its last step leaves nothing; temporary stays empty
// until it has a name.
int open_new(const Place& place, mode_t mode, Fd& fresh, std::string& temporary)
{
  temporary.clear();
  fresh.reset(::openat(place.folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (fresh)
    return 0;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return errno;
  return create_named(place, mode, fresh, temporary);
}

// Gives the unnamed file a name of its own, the moment before the rename.
// Only a privileged process may link a descriptor itself; others go
// through /proc.
int name_new(const Place& place, int fd, std::string& temporary)
{
  char through_proc[64];
  std::snprintf(through_proc, sizeof through_proc, "/proc/self/fd/%d", fd);
  Names names(place.name);
  for (int attempt = 0; attempt < most_attempts; ++attempt)
  {
    temporary = names.next();
    if (::linkat(fd, "", place.folder.get(), temporary.c_str(), AT_EMPTY_PATH) == 0)
      return 0;
    if (errno == ENOENT && ::linkat(AT_FDCWD, through_proc, place.folder.get(), temporary.c_str(),
                                    AT_SYMLINK_FOLLOW) == 0)
      return 0;
    if (errno != EEXIST)
      break;
  }
  const int error = errno;
  temporary.clear();
  return error;
}

int write_all(int fd, const std::string& bytes)
{
  std::size_t done = 0;
  while (done < bytes.size())
  {
    const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0)
    {
      if (errno == EINTR)
        continue;
      return errno;
    }
    done += static_cast<std::size_t>(count);
  }
  return 0;
}

// old is -1 when there was no file; was is then not looked at.
int fill(int fd, const std::string& bytes, int old, const struct stat& was, bool root, mode_t mode)
{
  if (const int error = write_all(fd, bytes))
    return error;
  if (old >= 0)
  {
    if (const int error = keep_what_was_set(fd, old, was, root))
      return error;
  }
  else if (mode != 0 && ::fchmod(fd, mode) != 0)
    return errno;
  return ::fsync(fd) == 0 ? 0 : errno;
}

// The folder's own entry reaches the disk; a folder this user may not
// list cannot be opened for that, and then the system flushes it in time.
void flush_folder(const Place& place)
{
  const Fd readable(::openat(place.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable)
    ::fsync(readable.get());
}
} // namespace file_replacement
