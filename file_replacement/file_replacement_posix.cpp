#include "file_replacement.h"

#include <attr/error_context.h>
#include <attr/libattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace file_replacement
{
namespace
{
// Owns one descriptor.
class Fd
{
public:
  explicit Fd(int fd = -1) : fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset(int other = -1)
  {
    if (fd >= 0)
      ::close(fd);
    fd = other;
  }
  int release()
  {
    const int kept = fd;
    fd = -1;
    return kept;
  }
  int get() const { return fd; }
  explicit operator bool() const { return fd >= 0; }

private:
  int fd;
};

// Where a path leads: the folder that holds the last name, and what that
// name holds, when it holds anything. Both are O_PATH descriptors, which
// need no right to read or list.
struct Place
{
  Fd folder;
  std::string name;
  Fd entry;
  struct stat info = {};
};

void push_names(std::deque<std::string>& names, const std::string& path)
{
  std::deque<std::string> more;
  std::size_t start = 0;
  while (start <= path.size())
  {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string name = path.substr(start, end - start);
    if (!name.empty() && name != ".")
      more.push_back(name);
    start = end + 1;
  }
  names.insert(names.begin(), more.begin(), more.end());
}

int open_root(Fd& folder, bool absolute)
{
  folder.reset(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  return folder ? 0 : errno;
}

int read_link(int link, std::string& target)
{
  std::string buffer(256, '\0');
  for (;;)
  {
    const ssize_t length = ::readlinkat(link, "", &buffer[0], buffer.size());
    if (length < 0)
      return errno;
    if (static_cast<std::size_t>(length) < buffer.size())
    {
      target.assign(buffer, 0, static_cast<std::size_t>(length));
      return target.empty() ? ENOENT : 0;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Walks the path one name at a time through descriptors, so that nothing
// can be swapped between looking at a link and following it. A link is
// followed only when root or this user owns it, since anybody else's may
// lead anywhere, and only when it has one name: a hard link to root's own
// link, made by anybody, would pass the owner's test.
int locate(const char* path, Place& place)
{
  std::deque<std::string> names;
  push_names(names, path);
  Fd folder;
  if (const int error = open_root(folder, path[0] == '/'))
    return error;
  int links = 0;
  while (!names.empty())
  {
    const std::string name = names.front();
    names.pop_front();
    const bool last = names.empty();
    Fd entry(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry)
    {
      if (!last || errno != ENOENT)
        return errno;
      place.folder.reset(folder.release());
      place.name = name;
      return 0;
    }
    struct stat info;
    if (::fstat(entry.get(), &info) != 0)
      return errno;
    if (S_ISLNK(info.st_mode))
    {
      if (info.st_nlink > 1)
        return shared_link;
      if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return foreign_link;
      if (++links > 40)
        return ELOOP;
      std::string target;
      if (const int error = read_link(entry.get(), target))
        return error;
      if (target[0] == '/')
        if (const int error = open_root(folder, true))
          return error;
      push_names(names, target);
      continue;
    }
    if (last)
    {
      place.folder.reset(folder.release());
      place.name = name;
      place.entry.reset(entry.release());
      place.info = info;
      return 0;
    }
    if (!S_ISDIR(info.st_mode))
      return ENOTDIR;
    folder.reset(entry.release());
  }
  return EISDIR; // the path names a folder, "/" say
}

// Whether a file that may not be opened for writing is marked so that
// nobody may, root included.
bool is_immutable(const Place& place)
{
  struct statx info = {};
  if (::statx(place.entry.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &info) != 0)
    return false;
  const std::uint64_t marks = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  return (info.stx_attributes_mask & marks) != 0 && (info.stx_attributes & marks) != 0;
}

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
    if (errno == ENOENT &&
        ::linkat(AT_FDCWD, through_proc, place.folder.get(), temporary.c_str(), AT_SYMLINK_FOLLOW) == 0)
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

// libattr's context, with room for what went wrong and for whom it copies.
struct CopyContext
{
  error_context base = {};
  bool root = false;
  int error = 0;
};

void note_copy_error(error_context* context, const char*, ...)
{
  CopyContext* const copy = reinterpret_cast<CopyContext*>(context);
  if (copy->error == 0)
    copy->error = errno != 0 ? errno : EIO;
}

bool starts_with(const char* name, const char* prefix)
{
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Every attribute but those the system says never to copy, a folder's
// default ACL, and those only root may set, when the saver is not root.
int worth_copying(const char* name, error_context* context)
{
  const CopyContext* const copy = reinterpret_cast<const CopyContext*>(context);
  if (attr_copy_action(name, nullptr) == ATTR_ACTION_SKIP)
    return 0;
  if (std::strcmp(name, "system.posix_acl_default") == 0)
    return 0;
  if (!copy->root && (starts_with(name, "security.") || starts_with(name, "trusted.")))
    return 0;
  return 1;
}

// Gives the new file what was set on the old one: its owner and group (a
// saver other than root becomes the owner, and keeps the group where a
// member may give it), its extended attributes, the POSIX ACL among them,
// and its permission bits, all on the descriptors.
int keep_what_was_set(int fd, int old, const struct stat& was, bool root)
{
  struct stat made;
  if (::fstat(fd, &made) != 0)
    return errno;
  if (root)
  {
    if ((made.st_uid != was.st_uid || made.st_gid != was.st_gid) &&
        ::fchown(fd, was.st_uid, was.st_gid) != 0)
      return errno;
  }
  else if (made.st_gid != was.st_gid && ::fchown(fd, static_cast<uid_t>(-1), was.st_gid) != 0)
  {
    // Not a member of that group: the file takes the saver's.
  }
  CopyContext context;
  context.base.error = note_copy_error;
  context.root = root;
  if (attr_copy_fd("", old, "", fd, worth_copying, &context.base) != 0)
    return context.error != 0 ? context.error : EIO;
  // Last, since fchown may clear bits; with an ACL the group bits are its
  // mask, which the ACL just copied already holds.
  if (::fchmod(fd, was.st_mode & 07777) != 0)
    return errno;
  return 0;
}

// old is -1 when there was no file; was is then not looked at.
int fill(int fd, const std::string& bytes, int old, const struct stat& was, bool root)
{
  if (const int error = write_all(fd, bytes))
    return error;
  if (old >= 0)
    if (const int error = keep_what_was_set(fd, old, was, root))
      return error;
  return ::fsync(fd) == 0 ? 0 : errno;
}

// A saver who may write the file but not make a name beside it: the file
// itself is rewritten, which keeps everything set on it but may leave it
// half written if the disk fails meanwhile.
int rewrite_in_place(int fd, const std::string& bytes)
{
  if (::lseek(fd, 0, SEEK_SET) != 0)
    return errno;
  if (const int error = write_all(fd, bytes))
    return error;
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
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
} // namespace

int open_for_reading(const char* path, int& error)
{
  Place place;
  if ((error = locate(path, place)) != 0)
    return -1;
  if (!place.entry)
  {
    error = ENOENT;
    return -1;
  }
  if (!S_ISREG(place.info.st_mode))
  {
    error = S_ISDIR(place.info.st_mode) ? EISDIR : not_regular_file;
    return -1;
  }
  // Non-blocking, so that a FIFO swapped in meanwhile cannot hang the start.
  const int fd = ::openat(place.folder.get(), place.name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
  {
    error = errno;
    return -1;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
  {
    error = not_regular_file;
    ::close(fd);
    return -1;
  }
  return fd;
}

long read_some(int fd, char* into, std::size_t capacity, int& error)
{
  for (;;)
  {
    const ssize_t count = ::read(fd, into, capacity);
    if (count >= 0)
      return static_cast<long>(count);
    if (errno != EINTR)
    {
      error = errno;
      return -1;
    }
  }
}

void close_file(int fd) { ::close(fd); }

int replace(const char* path, const std::string& bytes)
{
  Place place;
  if (const int error = locate(path, place))
    return error;
  const char* const name = place.name.c_str();
  const int folder = place.folder.get();
  const bool root = ::geteuid() == 0;

  // The rename needs only the folder's rights: a file this user may not
  // write is refused here, by opening it for writing, which also gives the
  // descriptor whose attributes the new file takes.
  Fd old;
  struct stat was = {};
  if (place.entry)
  {
    if (!S_ISREG(place.info.st_mode))
      return S_ISDIR(place.info.st_mode) ? EISDIR : not_regular_file;
    old.reset(::openat(folder, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!old)
    {
      const int error = errno;
      return error == EPERM && is_immutable(place) ? immutable_file : error;
    }
    if (::fstat(old.get(), &was) != 0)
      return errno;
    if (!S_ISREG(was.st_mode))
      return not_regular_file;
  }
  const auto in_place_instead = [&](int error) {
    return !root && old && (error == EACCES || error == EPERM);
  };

  Fd fresh;
  std::string temporary;
  const mode_t mode = old ? 0600 : 0666;
  int error = open_new(place, mode, fresh, temporary);
  if (error != 0)
    return in_place_instead(error) ? rewrite_in_place(old.get(), bytes) : error;
  error = fill(fresh.get(), bytes, old.get(), was, root);
  if (error == 0 && temporary.empty())
  {
    error = name_new(place, fresh.get(), temporary);
    if (error == ENOENT) // no /proc to name it through: a named file after all
    {
      error = create_named(place, mode, fresh, temporary);
      if (error == 0)
        error = fill(fresh.get(), bytes, old.get(), was, root);
    }
  }
  if (error == 0 && ::close(fresh.release()) != 0 && errno != EINTR)
    error = errno;
  const bool renaming = error == 0;
  if (renaming && ::renameat(folder, temporary.c_str(), folder, name) != 0)
    error = errno;
  if (error != 0)
  {
    fresh.reset();
    if (!temporary.empty())
      ::unlinkat(folder, temporary.c_str(), 0);
    // A folder whose sticky bit keeps others' files: the file itself may
    // still be the saver's to write.
    return renaming && in_place_instead(error) ? rewrite_in_place(old.get(), bytes) : error;
  }
  // The new bytes are in place now; a failed flush of the folder cannot
  // bring the old ones back, so it is not reported.
  flush_folder(place);
  return 0;
}

namespace
{
// strerror_r comes in a GNU and a POSIX flavour; either way, the words.
[[maybe_unused]] const char* chosen(const char* result, const char*) { return result; }
[[maybe_unused]] const char* chosen(int, const char* buffer) { return buffer; }
} // namespace

std::string system_reason(int error)
{
  char buffer[256] = "";
  return chosen(::strerror_r(error, buffer, sizeof buffer), buffer);
}
} // namespace file_replacement
