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

int write_at_start(int fd, const std::string& bytes)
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
  return 0;
}

// The bytes at offset 0, flushed, then the file cut to their length and
// flushed again: the cut never reaches the disk before the bytes, so a
// kill or a power cut before it leaves the new values followed by the old
// tail, which readers of the file never look at past the seventh value.
int put(int fd, const std::string& bytes)
{
  if (const int error = write_at_start(fd, bytes))
    return error;
  if (::fdatasync(fd) != 0)
    return errno;
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
    return errno;
  return ::fsync(fd) == 0 ? 0 : errno;
}

// The old bytes put back over the new ones: first padded with blanks to
// the new text's length, so that at no moment does an old value run into
// a new digit (an old file without a final line end, say), then cut. The
// cut comes whatever became of the blanks: a size limit that stops them
// lets the old bytes through.
int put_back(int fd, const std::string& old, std::size_t new_length)
{
  std::string padded = old;
  if (padded.size() < new_length)
  {
    padded.append(new_length - padded.size(), ' ');
    if (write_at_start(fd, padded) == 0)
      ::fdatasync(fd);
  }
  return put(fd, old);
}

// Whether the file reads as its old bytes, but perhaps for the blanks of a
// put-back stopped before its cut.
bool reads_as(int fd, const std::string& old)
{
  std::string now;
  if (read_whole(fd, now) != 0 || now.compare(0, old.size(), old) != 0)
    return false;
  return now.find_first_not_of(' ', old.size()) == std::string::npos;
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
  // Grown to its final length first, so that a size limit refuses the
  // save before any byte changes instead of cutting the first write.
  if (bytes.size() > old.size() && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
    return errno;
  const int error = put(fd, bytes);
  if (error == 0 || put_back(fd, old, bytes.size()) == 0)
    return error;
  return reads_as(fd, old) ? error : damaged_file;
}
} // namespace file_replacement
