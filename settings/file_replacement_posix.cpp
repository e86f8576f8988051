#include "file_replacement.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <sys/random.h>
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

// Where a path leads: the folder that holds the last name, and that name.
struct Place
{
  Fd folder; // an O_PATH descriptor
  std::string name;
  bool exists = false;
  struct stat info = {}; // of what the name holds, when it exists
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
// followed only when root or this user owns it: anybody else's may lead
// anywhere.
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
      place.exists = false;
      return 0;
    }
    struct stat info;
    if (::fstat(entry.get(), &info) != 0)
      return errno;
    if (S_ISLNK(info.st_mode))
    {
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
      place.exists = true;
      place.info = info;
      return 0;
    }
    if (!S_ISDIR(info.st_mode))
      return ENOTDIR;
    folder.reset(entry.release());
  }
  return EISDIR; // the path names a folder, "/" say
}

std::string random_suffix()
{
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char noise[6] = {};
  if (::getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise))
  {
    // O_EXCL keeps a guessed name safe; only the pick of names suffers.
    const unsigned long seed = static_cast<unsigned long>(::getpid()) ^ static_cast<unsigned long>(::time(nullptr));
    for (std::size_t i = 0; i < sizeof noise; ++i)
      noise[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string suffix = ".";
  for (const unsigned char n : noise)
    suffix += letters[n % (sizeof letters - 1)];
  return suffix;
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

// Fills the new file and gives it the old one's bits and owner, all on its
// descriptor, then puts it on the disk.
int fill(int fd, const std::string& bytes, const Place& place)
{
  if (const int error = write_all(fd, bytes))
    return error;
  if (place.exists)
  {
    struct stat made;
    if (::fstat(fd, &made) != 0)
      return errno;
    if (made.st_uid != place.info.st_uid || made.st_gid != place.info.st_gid)
    {
      if (::fchown(fd, place.info.st_uid, place.info.st_gid) != 0)
      {
        // Only root may give a file away; the file is saved all the same.
      }
    }
    // After fchown, which may clear some bits; umask has no say here.
    if (::fchmod(fd, place.info.st_mode & 07777) != 0)
      return errno;
  }
  if (::fsync(fd) != 0)
    return errno;
  return 0;
}
} // namespace

int open_for_reading(const char* path)
{
  Place place;
  if (locate(path, place) != 0 || !place.exists || !S_ISREG(place.info.st_mode))
    return -1;
  // Non-blocking, so that a FIFO swapped in meanwhile cannot hang the start.
  const int fd = ::openat(place.folder.get(), place.name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
  {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::size_t read_some(int fd, char* into, std::size_t capacity)
{
  for (;;)
  {
    const ssize_t count = ::read(fd, into, capacity);
    if (count >= 0)
      return static_cast<std::size_t>(count);
    if (errno != EINTR)
      return 0; // a read error ends the input like the end of the file
  }
}

void close_file(int fd) { ::close(fd); }

int replace(const char* path, const std::string& bytes)
{
  Place place;
  if (const int error = locate(path, place))
    return error;
  Fd folder(::openat(place.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder)
    return errno;
  const char* const name = place.name.c_str();

  if (place.exists)
  {
    if (!S_ISREG(place.info.st_mode))
      return S_ISDIR(place.info.st_mode) ? EISDIR : EINVAL;
    // The rename needs only the folder's rights: a file this user may not
    // write is refused here, by trying to open it for writing.
    Fd old(::openat(folder.get(), name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!old)
      return errno;
    if (::fstat(old.get(), &place.info) != 0)
      return errno;
    if (!S_ISREG(place.info.st_mode))
      return EINVAL;
  }

  // A new name beside the old one; no other file can be met there.
  std::string temporary;
  Fd fresh;
  for (int attempt = 0; attempt < 100 && !fresh; ++attempt)
  {
    temporary = place.name + random_suffix();
    fresh.reset(::openat(folder.get(), temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                         place.exists ? 0600 : 0666));
    if (!fresh && errno != EEXIST)
      return errno;
  }
  if (!fresh)
    return EEXIST;

  int error = fill(fresh.get(), bytes, place);
  if (error == 0 && ::close(fresh.release()) != 0 && errno != EINTR)
    error = errno;
  if (error == 0 && ::renameat(folder.get(), temporary.c_str(), folder.get(), name) != 0)
    error = errno;
  if (error != 0)
  {
    fresh.reset();
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return error;
  }
  // The new bytes are in place now; a failed flush of the folder cannot
  // bring the old ones back, so it is not reported.
  ::fsync(folder.get());
  return 0;
}

namespace
{
// strerror_r comes in a GNU and a POSIX flavour; either way, the words.
[[maybe_unused]] const char* chosen(const char* result, const char*) { return result; }
[[maybe_unused]] const char* chosen(int, const char* buffer) { return buffer; }
} // namespace

std::string reason(int error)
{
  if (error == foreign_link)
    return "un lien symbolique du chemin appartient a un autre utilisateur";
  char buffer[256] = "";
  return chosen(::strerror_r(error, buffer, sizeof buffer), buffer);
}
} // namespace file_replacement
