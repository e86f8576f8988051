#include "file_replacement.h"

#include "path_checks_windows.h"
#include "replace_steps_windows.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <aclapi.h>

// Windows has no owners to keep, but a file here has an ACL (an
// administrator may have set one that lets every user save), attributes
// and alternate streams. A new file renamed over the old one would lose
// them all; ReplaceFileW puts the new bytes under the old file's name with
// all three kept. Wine keeps no ACLs or streams, and its ReplaceFileW is
// three steps: there a single rename is the safe way.
namespace file_replacement
{
namespace
{
using windows::check_links_above;
using windows::check_target;
using windows::error_number_of;
using windows::inspect;
using windows::look_at;
using windows::wide;

// What a new file takes over from the one it replaces; read-only never
// gets this far, and the others belong to the file system.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Whether the saver may delete the file at target, which ReplaceFileW and a
// rename over it need, decided by its security before anything is tried: a
// replacement refused for a file another program holds open says "access
// denied" as well (Wine's rename does), and only a true denial is a matter
// for the administrator. Writing is already proven by the lock.
int rights_to_replace(const std::wstring& target)
{
  const HANDLE file =
      ::CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return error_number_of(::GetLastError());
  ::CloseHandle(file);
  return 0;
}

// The save's lock: the settings file itself, open for writing and shared
// with nobody else who writes. Only who may write the file can take it, and
// whoever could hold it from us (a program with the file open and no write
// sharing) could already stop every write to it: it gives a reader no new
// power, and no name of its own that anybody could take first. Our
// other saves meet ERROR_SHARING_VIOLATION and wait. Read access too, for
// the check, where the saver has it.
HANDLE take_lock(const std::wstring& target, Held& held, DWORD& error)
{
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE lock = ::CreateFileW(target.c_str(),
                              FILE_READ_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              share, nullptr, OPEN_EXISTING, flags, nullptr);
  error = lock == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
  if (error == ERROR_ACCESS_DENIED)
  {
    lock = ::CreateFileW(target.c_str(), FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         share, nullptr, OPEN_EXISTING, flags, nullptr);
    error = lock == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    if (error == 0)
      held.error = EACCES;
  }
  return lock;
}

// The held file's first bytes, read through the lock from its start.
int read_held(HANDLE lock, std::size_t most, std::string& bytes)
{
  bytes.assign(most, '\0');
  std::size_t done = 0;
  while (done < most)
  {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(done);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(done) >> 32);
    DWORD count = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(most - done, 1 << 20));
    if (!::ReadFile(lock, &bytes[done], want, &count, &at))
    {
      if (::GetLastError() != ERROR_HANDLE_EOF)
        return error_number_of(::GetLastError());
      count = 0;
    }
    if (count == 0)
      break;
    done += count;
  }
  bytes.resize(done);
  return 0;
}

// Whether the name still leads to the held file, and to nothing else.
bool still_leads_to(const std::wstring& target, HANDLE lock)
{
  const HANDLE file = look_at(target);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION named = {};
  BY_HANDLE_FILE_INFORMATION held = {};
  DWORD attributes = 0;
  const bool same =
      inspect(file, target, attributes) == 0 && ::GetFileInformationByHandle(file, &named) &&
      ::GetFileInformationByHandle(lock, &held) &&
      named.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
      named.nFileIndexHigh == held.nFileIndexHigh && named.nFileIndexLow == held.nFileIndexLow;
  ::CloseHandle(file);
  return same;
}

// An attempt that met another save, another program or a moved name, and
// is made again from the start.
constexpr int again = 1;

// The attributes the old file had, on the new one before it takes the
// place: Windows' ReplaceFileW carries them over, Wine's does not, nor does
// a rename.
int take_attributes(const windows::NewFile& made, DWORD attributes)
{
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = attributes & kept_attributes ? attributes & kept_attributes
                                                      : FILE_ATTRIBUTE_NORMAL;
  if (::SetFileInformationByHandle(made.handle, FileBasicInfo, &basic, sizeof basic))
    return 0;
  return error_number_of(::GetLastError());
}

// One attempt where no file is: the new file takes the name only where none
// has appeared.
int create_once(const std::wstring& target, const Request& request, Held& held)
{
  held = Held{};
  windows::NewFile made;
  if (const int error = windows::write_new_file(
          target, request.bytes, made, windows::replace_file_is_one_step(), windows::create_share))
    return error;
  int error = request.check && !request.check(held) ? declined : windows::create_at(target, made);
  // The caller read no file: one that appeared is not what was checked.
  if (error == EEXIST)
    error = request.check ? declined : again;
  windows::close_new_file(made);
  return error;
}

// One attempt over the file at target, under its lock.
int replace_once(const std::wstring& target, const Request& request, Held& held)
{
  held = Held{};
  DWORD lock_error = 0;
  HANDLE lock = take_lock(target, held, lock_error);
  if (lock == INVALID_HANDLE_VALUE)
  {
    if (lock_error == ERROR_SHARING_VIOLATION || lock_error == ERROR_FILE_NOT_FOUND)
      return again;
    // A saver who may not write the file is still told first that it
    // changed since it was read, as the administrator's save would find.
    if (lock_error == ERROR_ACCESS_DENIED && request.check)
    {
      const HANDLE reader =
          ::CreateFileW(target.c_str(), FILE_READ_DATA | SYNCHRONIZE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (reader != INVALID_HANDLE_VALUE)
      {
        held.looked = true;
        held.present = true;
        held.error = read_held(reader, request.most_held, held.bytes);
        ::CloseHandle(reader);
        if (!request.check(held))
          return declined;
      }
    }
    return error_number_of(lock_error);
  }
  DWORD attributes = 0;
  int error = inspect(lock, target, attributes);
  if (error == 0)
    error = rights_to_replace(target);
  if (error == EBUSY)
    error = again;
  // ReplaceFileW needs the mark off before it runs; Wine's steps never take
  // it off.
  const bool one_step = windows::replace_file_is_one_step();
  windows::NewFile made;
  if (error == 0)
    error = windows::write_new_file(target, request.bytes, made, one_step,
                                    one_step ? windows::replace_file_share : windows::rename_share);
  if (error == 0)
    error = take_attributes(made, attributes);
  // The check last, on what this handle reads, once the new bytes are on
  // the disk.
  if (error == 0 && held.error == 0)
    held.error = read_held(lock, request.most_held, held.bytes);
  held.present = error == 0;
  if (error == 0 && request.check && !request.check(held))
    error = declined;
  if (error == 0 && !still_leads_to(target, lock))
    error = again;
  // Wine refuses to rename over a file anybody has open, this lock among
  // them, and so does Windows' own rename over a file with open handles,
  // which ReplaceFileW ends with: the lock goes just before. Another save
  // that opens the file in that moment makes this replacement fail, and
  // this one starts again, never trying the same step twice; to take the
  // name meanwhile it would have to write and flush its own new file first.
  ::CloseHandle(lock);
  if (error == 0)
  {
    error = one_step ? windows::replace_existing(target, made, ::ReplaceFileW)
                     : windows::rename_over(target, made);
    // The saver may delete the file (above): refused now, it is open.
    if (error == EACCES || error == EBUSY)
      error = again;
  }
  windows::close_new_file(made);
  return error;
}

// Waits the pause between two attempts, looking at stop meanwhile; false
// when it was set. A save runs on the dialog's save thread or in the
// helper, never on a main loop.
bool pause(const std::atomic<bool>* stop)
{
  for (int waited = 0; waited < 10; waited += 5)
  {
    if (stop != nullptr && stop->load())
      return false;
    ::Sleep(5);
  }
  return stop == nullptr || !stop->load();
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
  if ((error = check_links_above(name)) != 0)
    return -1;
  // Through the system's own open, so that a file another program holds
  // with no sharing is told as busy, never as a denial.
  const HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
  {
    error = error_number_of(::GetLastError());
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info))
    error = error_number_of(::GetLastError());
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    error = EISDIR;
  else if (::GetFileType(handle) != FILE_TYPE_DISK)
    error = not_regular_file;
  else
  {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd >= 0)
      return fd;
    error = errno;
  }
  ::CloseHandle(handle);
  return -1;
}

// Our saves rename a new file over the old one, so a reader never meets
// one halfway: there is nothing to wait for.
int read_file(const char* path, std::size_t most, std::string& bytes)
{
  bytes.clear();
  int error = 0;
  const int fd = open_for_reading(path, error);
  if (fd < 0)
    return error;
  bytes.resize(most);
  std::size_t done = 0;
  while (done < most)
  {
    const int count = ::_read(fd, &bytes[done], static_cast<unsigned>(most - done));
    if (count < 0)
      error = errno;
    if (count <= 0)
      break;
    done += static_cast<std::size_t>(count);
  }
  bytes.resize(done);
  ::_close(fd);
  return error;
}

int replace(const char* path, const Request& request, Held& held)
{
  held = Held{};
  const std::wstring target = wide(path);
  if (target.empty())
    return EINVAL;
  if (const int error = check_links_above(target))
    return error;
  // Every wait of the save together, for the lock, for a reader to let go
  // and for a name that moved.
  const ULONGLONG until = ::GetTickCount64() + most_wait_ms;
  for (;;)
  {
    if (request.stop != nullptr && request.stop->load())
      return stopped;
    bool exists = false;
    int error = check_target(target, exists);
    if (error == 0)
      error = exists ? replace_once(target, request, held) : create_once(target, request, held);
    if (error != again)
      return error;
    if (::GetTickCount64() >= until)
      return EBUSY;
    if (!pause(request.stop))
      return stopped;
  }
}

namespace
{
// The system error each of our errno values stands for, so that the
// reason comes in Windows' own words, in the user's language.
DWORD system_error_of(int error)
{
  switch (error)
  {
  case EACCES:
  case EPERM: return ERROR_ACCESS_DENIED;
  case EBUSY: return ERROR_SHARING_VIOLATION;
  case EROFS: return ERROR_WRITE_PROTECT;
  case ENOSPC: return ERROR_DISK_FULL;
  case ENOENT: return ERROR_FILE_NOT_FOUND;
  case EEXIST: return ERROR_FILE_EXISTS;
  case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
  case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
  case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
  case EINVAL: return ERROR_INVALID_PARAMETER;
  case EIO: return ERROR_IO_DEVICE;
  case EFBIG: return ERROR_FILE_TOO_LARGE;
  case ENOTDIR: return ERROR_DIRECTORY;
  default: return 0;
  }
}
} // namespace

std::string system_reason(int error)
{
  const DWORD code = system_error_of(error);
  wchar_t* words = nullptr;
  const DWORD length =
      code == 0
          ? 0
          : ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  std::wstring text(words != nullptr ? words : L"", length);
  ::LocalFree(words);
  // One sentence inside ours: no line end, no full stop of its own.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  if (text.empty())
  {
    // strerror's own buffer is shared by the threads; a save runs on one of
    // its own.
    char buffer[256] = "";
    return ::strerror_s(buffer, sizeof buffer, error) == 0 ? buffer
                                                           : "error " + std::to_string(error);
  }
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], size,
                        nullptr, nullptr);
  return utf8;
}
} // namespace file_replacement
