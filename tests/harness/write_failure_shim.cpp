// Preloaded into the program by the tests to make writing the settings file
// go wrong the way a full disk or a slow one does. Only files inside the
// folder named by MIRTAVELONQUIS_SHIM_FOLDER are touched:
//   MIRTAVELONQUIS_SHIM_MODE=enospc  the first write gets 10 bytes through,
//                                    every later write and fsync fails with ENOSPC
//   MIRTAVELONQUIS_SHIM_MODE=stall   the first write gets 10 bytes through,
//                                    then the process sleeps until it is killed
//   MIRTAVELONQUIS_SHIM_MODE=fsync-eio   flushing a file fails with EIO
//   MIRTAVELONQUIS_SHIM_MODE=rename-eio  renaming within the folder fails with EIO
//   MIRTAVELONQUIS_SHIM_MODE=swap-after-rename  right after a rename into the
//       folder succeeds, its new name becomes a symbolic link to
//       MIRTAVELONQUIS_SHIM_LINK_TARGET owned by MIRTAVELONQUIS_SHIM_LINK_OWNER
//       (a uid), as an attacker watching the folder would make it
//   MIRTAVELONQUIS_SHIM_MODE=kill-at-STEP  the process is killed as it enters
//       STEP (write, ftruncate, fsetxattr, fchown, fchmod, fsync, linkat) on a file of
//       the folder, or to name one there
//   MIRTAVELONQUIS_SHIM_MODE=named-taken  the folder's file system makes no
//       unnamed file, and the first five new names there are taken; every
//       name tried is logged, one a line, to MIRTAVELONQUIS_SHIM_LOG
//   MIRTAVELONQUIS_SHIM_MODE=named-taken-no-random  the same, and getrandom
//       fails as on a kernel without it
//   MIRTAVELONQUIS_SHIM_MODE=read-eio  reading a file of the folder gives at
//       most 10 bytes, then fails with EIO
//   MIRTAVELONQUIS_SHIM_MODE=eio-once-STEP  the first STEP (write, ftruncate,
//       fsync) on a file of the folder fails with EIO, a write after half its
//       bytes went through; the later ones pass, as a disk that recovers
//   MIRTAVELONQUIS_SHIM_MODE=rename-unlink-eio  renaming within the folder
//       and removing a name there fail with EIO
// The mode is read at every call, so a test may change it as it goes.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdarg>
#include <fstream>
#include <string>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
template <typename F> F real(const char* name)
{
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool is_lock(const char* name)
{
  const std::size_t length = std::strlen(name);
  return length > 5 && std::strcmp(name + length - 5, ".lock") == 0;
}

// Whether the descriptor is the folder itself (itself true) or a file in it.
bool in_folder(int fd, bool itself = false)
{
  const char* folder = std::getenv("MIRTAVELONQUIS_SHIM_FOLDER");
  if (folder == nullptr || *folder == '\0')
    return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0)
    return false;
  target[length] = '\0';
  // The lock that orders saves is no file the save writes.
  if (is_lock(target))
    return false;
  const std::size_t folder_length = std::strlen(folder);
  return std::strncmp(target, folder, folder_length) == 0 &&
         target[folder_length] == (itself ? '\0' : '/');
}

bool mode_is(const char* wanted)
{
  const char* mode = std::getenv("MIRTAVELONQUIS_SHIM_MODE");
  return mode != nullptr && std::strcmp(mode, wanted) == 0;
}

bool stalling() { return mode_is("stall"); }

bool failed_once = false;

// Dies at once, as a save killed at that step would. In the mode
// "eio-once-STEP,kill-at-STEP2", only once STEP has failed: a save killed
// while it puts the old bytes back.
void kill_if_at(const char* step)
{
  const char* mode = std::getenv("MIRTAVELONQUIS_SHIM_MODE");
  if (mode == nullptr)
    return;
  if (const char* comma = std::strchr(mode, ','))
  {
    if (!failed_once)
      return;
    mode = comma + 1;
  }
  if (std::strncmp(mode, "kill-at-", 8) == 0 && std::strcmp(mode + 8, step) == 0)
    kill(getpid(), SIGKILL);
}

// Whether this STEP fails in an eio-once mode: the first one only.
bool fails_once(const char* step)
{
  const char* mode = std::getenv("MIRTAVELONQUIS_SHIM_MODE");
  if (failed_once || mode == nullptr || std::strncmp(mode, "eio-once-", 9) != 0)
    return false;
  const char* comma = std::strchr(mode, ',');
  const std::size_t length = comma ? static_cast<std::size_t>(comma - (mode + 9))
                                   : std::strlen(mode + 9);
  if (std::strncmp(mode + 9, step, length) != 0 || step[length] != '\0')
    return false;
  failed_once = true;
  return true;
}

bool names_taken() { return mode_is("named-taken") || mode_is("named-taken-no-random"); }

// Writes fail only in the modes of a full or a stalled disk.
bool writes_fail() { return mode_is("enospc") || stalling(); }

bool first_write_done = false;

// Returns how much of a write to let through, or -1 with errno set.
ssize_t allowed(std::size_t count)
{
  if (!first_write_done)
  {
    first_write_done = true;
    return static_cast<ssize_t>(count < 10 ? count : 10);
  }
  if (stalling())
    for (;;)
      pause();
  errno = ENOSPC;
  return -1;
}
} // namespace

static ssize_t real_write(int fd, const void* data, std::size_t count)
{
  static auto next = real<ssize_t (*)(int, const void*, std::size_t)>("write");
  return next(fd, data, count);
}

extern "C" ssize_t write(int fd, const void* data, std::size_t count)
{
  if (in_folder(fd))
    kill_if_at("write");
  if (!writes_fail() || !in_folder(fd))
    return real_write(fd, data, count);
  const ssize_t through = allowed(count);
  return through < 0 ? through : real_write(fd, data, static_cast<std::size_t>(through));
}

// The in-place rewrite's writes, at an offset.
static ssize_t positioned_write(const char* name, int fd, const void* data, std::size_t count,
                                off_t at)
{
  static auto next = real<ssize_t (*)(int, const void*, std::size_t, off_t)>(name);
  if (!in_folder(fd))
    return next(fd, data, count, at);
  kill_if_at("write");
  if (fails_once("write"))
  {
    // Half the bytes reach the file, and the rest of the call fails.
    if (count > 1)
      next(fd, data, count / 2, at);
    errno = EIO;
    return -1;
  }
  if (!writes_fail())
    return next(fd, data, count, at);
  const ssize_t through = allowed(count);
  return through < 0 ? through : next(fd, data, static_cast<std::size_t>(through), at);
}

extern "C" ssize_t pwrite(int fd, const void* data, std::size_t count, off_t at)
{
  return positioned_write("pwrite", fd, data, count, at);
}

extern "C" ssize_t pwrite64(int fd, const void* data, std::size_t count, off_t at)
{
  return positioned_write("pwrite64", fd, data, count, at);
}

static int cut(const char* name, int fd, off_t length)
{
  if (in_folder(fd))
  {
    kill_if_at("ftruncate");
    if (fails_once("ftruncate"))
    {
      errno = EIO;
      return -1;
    }
  }
  return real<int (*)(int, off_t)>(name)(fd, length);
}

extern "C" int ftruncate(int fd, off_t length) { return cut("ftruncate", fd, length); }
extern "C" int ftruncate64(int fd, off_t length) { return cut("ftruncate64", fd, length); }

extern "C" int unlinkat(int folder, const char* path, int flags)
{
  if (mode_is("rename-unlink-eio") && in_folder(folder, true))
  {
    errno = EIO;
    return -1;
  }
  return real<int (*)(int, const char*, int)>("unlinkat")(folder, path, flags);
}

extern "C" ssize_t writev(int fd, const struct iovec* parts, int count)
{
  static auto next = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
  if (!writes_fail() || !in_folder(fd) || count == 0)
    return next(fd, parts, count);
  const ssize_t through = allowed(parts[0].iov_len);
  return through < 0 ? through
                     : real_write(fd, parts[0].iov_base, static_cast<std::size_t>(through));
}

// Flushing a file of the folder to the disk fails too, unless it stalls.
static int flush(const char* name, int fd)
{
  if (in_folder(fd))
    kill_if_at("fsync");
  // The administrator sets the settings file's mode (MIRTAVELONQUIS_SHIM_CHMOD,
  // octal) while a save flushes its new file, once.
  static bool changed = false;
  const char* folder = std::getenv("MIRTAVELONQUIS_SHIM_FOLDER");
  if (in_folder(fd) && mode_is("chmod-at-fsync") && !changed && folder != nullptr)
  {
    changed = true;
    const char* mode = std::getenv("MIRTAVELONQUIS_SHIM_CHMOD");
    const std::string file = std::string(folder) + "/Mirtavelonquis.ini";
    chmod(file.c_str(), static_cast<mode_t>(std::strtoul(mode ? mode : "0", nullptr, 8)));
  }
  if (in_folder(fd) && (mode_is("enospc") || mode_is("fsync-eio") || fails_once("fsync")))
  {
    errno = mode_is("enospc") ? ENOSPC : EIO;
    return -1;
  }
  return real<int (*)(int)>(name)(fd);
}

extern "C" int fsync(int fd) { return flush("fsync", fd); }
extern "C" int fdatasync(int fd) { return flush("fdatasync", fd); }

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to)
{
  static auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
  const bool ours = in_folder(to_folder, true);
  if (ours && (mode_is("rename-eio") || mode_is("rename-unlink-eio")))
  {
    errno = EIO;
    return -1;
  }
  const int result = next(from_folder, from, to_folder, to);
  if (result == 0 && ours && mode_is("swap-after-rename"))
  {
    const char* target = std::getenv("MIRTAVELONQUIS_SHIM_LINK_TARGET");
    const char* owner = std::getenv("MIRTAVELONQUIS_SHIM_LINK_OWNER");
    if (target != nullptr && owner != nullptr)
    {
      unlinkat(to_folder, to, 0);
      symlinkat(target, to_folder, to);
      const auto uid = static_cast<uid_t>(std::strtoul(owner, nullptr, 10));
      fchownat(to_folder, to, uid, static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW);
    }
  }
  return result;
}

extern "C" int fchown(int fd, uid_t owner, gid_t group)
{
  if (in_folder(fd))
    kill_if_at("fchown");
  return real<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group);
}

extern "C" int fchmod(int fd, mode_t mode)
{
  if (in_folder(fd))
    kill_if_at("fchmod");
  return real<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags)
{
  if (in_folder(fd))
    kill_if_at("fsetxattr");
  return real<int (*)(int, const char*, const void*, std::size_t, int)>(
      "fsetxattr")(fd, name, value, size, flags);
}

extern "C" int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags)
{
  if (in_folder(to_folder, true))
    kill_if_at("linkat");
  return real<int (*)(int, const char*, int, const char*, int)>("linkat")(from_folder, from,
                                                                          to_folder, to, flags);
}

extern "C" ssize_t getrandom(void* into, std::size_t count, unsigned int flags)
{
  if (mode_is("named-taken-no-random"))
  {
    errno = ENOSYS;
    return -1;
  }
  return real<ssize_t (*)(void*, std::size_t, unsigned int)>("getrandom")(into, count, flags);
}

// How many names were logged so far: the first five are taken.
static int logged_names(const char* log)
{
  std::ifstream in(log);
  int lines = 0;
  for (std::string line; std::getline(in, line);)
    ++lines;
  return lines;
}

static int open_in(const char* name, int folder, const char* path, int flags, mode_t mode)
{
  if (names_taken() && in_folder(folder, true) && !is_lock(path))
  {
    if ((flags & O_TMPFILE) == O_TMPFILE)
    {
      errno = EOPNOTSUPP;
      return -1;
    }
    const char* log = std::getenv("MIRTAVELONQUIS_SHIM_LOG");
    if ((flags & O_CREAT) != 0 && log != nullptr)
    {
      const int before = logged_names(log);
      std::ofstream(log, std::ios::app) << path << "\n";
      if (before < 5)
      {
        errno = EEXIST;
        return -1;
      }
    }
  }
  return real<int (*)(int, const char*, int, ...)>(name)(folder, path, flags, mode);
}

extern "C" int openat(int folder, const char* path, int flags, ...)
{
  va_list more;
  va_start(more, flags);
  const mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
                          ? static_cast<mode_t>(va_arg(more, int))
                          : 0;
  va_end(more);
  return open_in("openat", folder, path, flags, mode);
}

// The reads of a failing disk: a first few bytes, then an error.
extern "C" ssize_t read(int fd, void* into, std::size_t count)
{
  static auto next = real<ssize_t (*)(int, void*, std::size_t)>("read");
  if (!mode_is("read-eio") || !in_folder(fd))
    return next(fd, into, count);
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at >= 10)
  {
    errno = EIO;
    return -1;
  }
  return next(fd, into,
              count < static_cast<std::size_t>(10 - at) ? count
                                                        : static_cast<std::size_t>(10 - at));
}

extern "C" ssize_t pread(int fd, void* into, std::size_t count, off_t at)
{
  static auto next = real<ssize_t (*)(int, void*, std::size_t, off_t)>("pread");
  if (!mode_is("read-eio") || !in_folder(fd))
    return next(fd, into, count, at);
  if (at >= 10)
  {
    errno = EIO;
    return -1;
  }
  return next(fd, into,
              count < static_cast<std::size_t>(10 - at) ? count : static_cast<std::size_t>(10 - at),
              at);
}
