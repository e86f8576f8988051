// The old file rewritten where it stands, for a saver who may write it but
// may not make a name beside it, or whose new file could not carry what was
// set on the old one.
#include "file_replacement_private.h"

#include <cerrno>
#include <fcntl.h>

namespace file_replacement
{
namespace
{
int read_whole(int fd, std::string& bytes)
{
  struct stat info;
  if (::fstat(fd, &info) != 0)
    return errno;
  if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > most_kept)
    return too_large;
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size())
  {
    const ssize_t count = ::pread(fd, &bytes[done], bytes.size() - done, static_cast<off_t>(done));
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0)
      return errno;
    if (count == 0)
      break; // shorter meanwhile
    done += static_cast<std::size_t>(count);
  }
  bytes.resize(done);
  return 0;
}

// The bytes at offset 0, the file cut to their length, then flushed. The
// text is written in one call where the system takes it whole: a kill
// before the cut leaves the new values followed by the old tail, which
// readers of the file never look at past the seventh value.
int put(int fd, const std::string& bytes)
{
  std::size_t done = 0;
  while (done < bytes.size())
  {
    const ssize_t count =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0)
      return errno;
    done += static_cast<std::size_t>(count);
  }
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
    return errno;
  return ::fsync(fd) == 0 ? 0 : errno;
}
} // namespace

// The old bytes are kept aside first, and written back when any step
// fails. Only a file that no longer reads as its old bytes is told as
// damaged: a put-back may fail where the bytes are back all the same (a
// size limit lets the first bytes through, and they were the old ones).
int rewrite_in_place(int fd, const std::string& bytes)
{
  if ((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR)
    return EACCES; // old bytes that cannot be read cannot be put back
  std::string old;
  if (const int error = read_whole(fd, old))
    return error;
  const int error = put(fd, bytes);
  if (error == 0 || put(fd, old) == 0)
    return error;
  std::string now;
  return read_whole(fd, now) == 0 && now == old ? error : damaged_file;
}
} // namespace file_replacement
