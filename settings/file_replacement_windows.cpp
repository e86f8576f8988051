#include "file_replacement.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

// Windows has neither these links nor owners to keep; GLib's replacement
// writes a temporary file, flushes it and moves it over the old one.
#include <glib.h>
#include <glib/gstdio.h>
#include <io.h>

namespace file_replacement
{
namespace
{
// The system's words for a GLib file error read better than GLib's own
// sentence, which names the temporary file.
int error_number_of(const GError* error)
{
  if (error == nullptr || error->domain != G_FILE_ERROR)
    return EIO;
  switch (error->code)
  {
  case G_FILE_ERROR_EXIST: return EEXIST;
  case G_FILE_ERROR_ISDIR: return EISDIR;
  case G_FILE_ERROR_ACCES: return EACCES;
  case G_FILE_ERROR_NAMETOOLONG: return ENAMETOOLONG;
  case G_FILE_ERROR_NOENT: return ENOENT;
  case G_FILE_ERROR_NOTDIR: return ENOTDIR;
  case G_FILE_ERROR_NXIO: return ENXIO;
  case G_FILE_ERROR_NODEV: return ENODEV;
  case G_FILE_ERROR_ROFS: return EROFS;
  case G_FILE_ERROR_NOSPC: return ENOSPC;
  case G_FILE_ERROR_NOMEM: return ENOMEM;
  case G_FILE_ERROR_MFILE: return EMFILE;
  case G_FILE_ERROR_NFILE: return ENFILE;
  case G_FILE_ERROR_BADF: return EBADF;
  case G_FILE_ERROR_INVAL: return EINVAL;
  case G_FILE_ERROR_PIPE: return EPIPE;
  case G_FILE_ERROR_AGAIN: return EAGAIN;
  case G_FILE_ERROR_INTR: return EINTR;
  case G_FILE_ERROR_PERM: return EPERM;
  case G_FILE_ERROR_NOSYS: return ENOSYS;
  default: return EIO;
  }
}
} // namespace

int open_for_reading(const char* path, int& error)
{
  const int fd = g_open(path, O_RDONLY | O_BINARY, 0);
  if (fd < 0)
  {
    error = errno;
    return -1;
  }
  struct _stat64 info;
  if (::_fstat64(fd, &info) != 0 || !S_ISREG(info.st_mode))
  {
    error = S_ISDIR(info.st_mode) ? EISDIR : not_regular_file;
    ::_close(fd);
    return -1;
  }
  return fd;
}

long read_some(int fd, char* into, std::size_t capacity, int& error)
{
  const int count = ::_read(fd, into, static_cast<unsigned>(capacity));
  if (count < 0)
    error = errno;
  return count;
}

void close_file(int fd) { ::_close(fd); }

int replace(const char* path, const std::string& bytes)
{
  GStatBuf info;
  if (g_stat(path, &info) == 0)
  {
    if (!S_ISREG(info.st_mode))
      return S_ISDIR(info.st_mode) ? EISDIR : not_regular_file;
    // A read-only file would otherwise be replaced by the move.
    if (g_access(path, 2 /* W_OK */) != 0)
      return errno;
  }
  else if (errno != ENOENT)
  {
    return errno;
  }
  GError* error = nullptr;
  const auto flags = static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                        G_FILE_SET_CONTENTS_DURABLE);
  if (g_file_set_contents_full(path, bytes.data(), static_cast<gssize>(bytes.size()), flags, 0666,
                               &error))
    return 0;
  const int error_number = error_number_of(error);
  g_clear_error(&error);
  return error_number;
}

std::string system_reason(int error) { return g_strerror(error); }
} // namespace file_replacement
