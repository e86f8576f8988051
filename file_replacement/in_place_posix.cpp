// The old file rewritten where it stands, for a saver who may write it but
// may not make a name beside it.
#include "file_replacement_private.h"

#include <cerrno>

namespace file_replacement
{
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
} // namespace file_replacement
