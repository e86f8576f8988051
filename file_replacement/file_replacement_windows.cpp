// rand_s, the system's random numbers, comes only on request.
#define _CRT_RAND_S
#include "file_replacement.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

// Windows has neither these links nor owners to keep, but a file here has
// an ACL (an administrator may have set one that lets every user save),
// attributes and alternate streams. A new file renamed over the old one
// would lose them all; ReplaceFileW puts the new bytes under the old file's
// name with all three kept.
namespace file_replacement
{
namespace
{
// The system's words for an errno value read better than Windows' own
// sentences, and the dialog tells the administrator's case by EACCES.
int error_number_of(DWORD error)
{
  switch (error)
  {
  case ERROR_ACCESS_DENIED:
  case ERROR_NETWORK_ACCESS_DENIED:
  case ERROR_UNABLE_TO_REMOVE_REPLACED: return EACCES;
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
  case ERROR_USER_MAPPED_FILE: return EBUSY;
  case ERROR_WRITE_PROTECT: return EROFS;
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL: return ENOSPC;
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_DRIVE:
  case ERROR_BAD_NETPATH: return ENOENT;
  case ERROR_FILE_EXISTS:
  case ERROR_ALREADY_EXISTS: return EEXIST;
  case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
  case ERROR_NOT_ENOUGH_MEMORY:
  case ERROR_OUTOFMEMORY: return ENOMEM;
  case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
  case ERROR_INVALID_NAME:
  case ERROR_BAD_PATHNAME:
  case ERROR_INVALID_PARAMETER: return EINVAL;
  default: return EIO;
  }
}

// The path in Windows' own characters; empty when it is no UTF-8.
std::wstring wide(const char* path)
{
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (length <= 1)
    return {};
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &result[0], length) != length)
    return {};
  result.resize(static_cast<std::size_t>(length - 1));
  return result;
}

// What a new file takes over from the one it replaces; read-only never
// gets this far, and the others belong to the file system.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Writes bytes to a new file beside target under a name nothing held
// before, and flushes it to the disk. Returns 0 with made naming it, or the
// error; nothing is left behind then.
int write_new_file(const std::wstring& target, const std::string& bytes, std::wstring& made)
{
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt)
  {
    unsigned random = 0;
    if (::rand_s(&random) != 0)
      return EIO;
    wchar_t suffix[16];
    std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%08x", random);
    made = target + suffix;
    file = ::CreateFileW(made.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
      return error_number_of(::GetLastError());
  }
  if (file == INVALID_HANDLE_VALUE)
    return EEXIST;

  DWORD error = 0;
  std::size_t done = 0;
  while (done < bytes.size() && error == 0)
  {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (::WriteFile(file, bytes.data() + done, chunk, &written, nullptr))
      done += written;
    else
      error = ::GetLastError();
  }
  if (error == 0 && !::FlushFileBuffers(file))
    error = ::GetLastError();
  if (!::CloseHandle(file) && error == 0)
    error = ::GetLastError();
  if (error != 0)
  {
    ::DeleteFileW(made.c_str());
    return error_number_of(error);
  }
  return 0;
}
} // namespace

int open_for_reading(const char* path, int& error)
{
  const std::wstring name = wide(path);
  if (name.empty())
  {
    error = EINVAL;
    return -1;
  }
  const int fd = ::_wopen(name.c_str(), O_RDONLY | O_BINARY);
  if (fd < 0)
  {
    error = errno;
    return -1;
  }
  struct _stat64 info;
  if (::_fstat64(fd, &info) != 0)
    error = errno;
  else if (!S_ISREG(info.st_mode))
    error = S_ISDIR(info.st_mode) ? EISDIR : not_regular_file;
  else
    return fd;
  ::_close(fd);
  return -1;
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
  const std::wstring target = wide(path);
  if (target.empty())
    return EINVAL;
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists && ::GetLastError() != ERROR_FILE_NOT_FOUND)
    return error_number_of(::GetLastError()); // the folder too is missing, say
  if (exists)
  {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
      return EISDIR;
    // A link would be replaced by a plain file, or lead the save elsewhere.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
      return not_regular_file;
    // ReplaceFileW would replace a read-only file as readily as any other.
    if (attributes & FILE_ATTRIBUTE_READONLY)
      return read_only_file;
  }

  std::wstring made;
  if (const int error = write_new_file(target, bytes, made))
    return error;

  if (!exists)
  {
    // No replacement to keep anything of; never over a file made meanwhile.
    if (::MoveFileExW(made.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
      return 0;
    const DWORD error = ::GetLastError();
    ::DeleteFileW(made.c_str());
    return error_number_of(error);
  }

  // Windows' ReplaceFileW carries the attributes over, Wine's does not: the
  // new file has them before it takes the old one's place.
  const DWORD kept = attributes & kept_attributes;
  if (!::SetFileAttributesW(made.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL))
  {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(made.c_str());
    return error_number_of(error);
  }
  if (::ReplaceFileW(target.c_str(), made.c_str(), nullptr, 0, nullptr, nullptr))
    return 0;
  const DWORD error = ::GetLastError();
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
  {
    // The old file has been moved aside and the new one could not take its
    // name: the new bytes are then all there is under a name we know, so
    // they are kept, under the settings file's name when it is free.
    if (::MoveFileExW(made.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
      return 0;
    return error_number_of(::GetLastError());
  }
  ::DeleteFileW(made.c_str());
  return error_number_of(error);
}

std::string system_reason(int error) { return std::strerror(error); }
} // namespace file_replacement
