#include "file_replacement.h"

#include "replace_steps_windows.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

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
using windows::error_number_of;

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

// Whether the path's final name, once every link is followed, is the one
// asked for: Wine 8 shows a Unix symbolic link to a file as the file itself,
// reparse attribute and file id alike, and only its final path tells it.
bool is_own_final_path(HANDLE file, const std::wstring& target)
{
  std::wstring full(MAX_PATH, L'\0');
  const DWORD full_length =
      ::GetFullPathNameW(target.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
  std::wstring final(MAX_PATH + 8, L'\0');
  const DWORD final_length = ::GetFinalPathNameByHandleW(
      file, &final[0], static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (full_length == 0 || full_length >= full.size() || final_length == 0 ||
      final_length >= final.size())
    return false;
  full.resize(full_length);
  final.resize(final_length);
  const std::wstring prefix = L"\\\\?\\";
  if (final.compare(0, prefix.size(), prefix) == 0)
    final.erase(0, prefix.size());
  return ::CompareStringOrdinal(final.c_str(), -1, full.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// What is at target now, opened as itself and never through a link: a
// regular file of our own name (exists), or nothing. Anything else is
// refused before a byte is written.
int check_target(const std::wstring& target, DWORD& attributes, bool& exists)
{
  const HANDLE file =
      ::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE)
  {
    exists = false;
    // The folder too may be missing, say.
    return ::GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : error_number_of(::GetLastError());
  }
  exists = true;
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  int error = 0;
  if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag))
    error = error_number_of(::GetLastError());
  else if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    error = EISDIR;
  // A link would be replaced by a plain file, or lead the save elsewhere.
  else if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !is_own_final_path(file, target))
    error = not_regular_file;
  // ReplaceFileW would replace a read-only file as readily as any other.
  else if (tag.FileAttributes & FILE_ATTRIBUTE_READONLY)
    error = read_only_file;
  attributes = tag.FileAttributes;
  ::CloseHandle(file);
  return error;
}
// Whether the saver may write and delete the file at target, decided by its
// security before anything is tried: a replacement that fails for a file
// another program holds open is refused in the same words as one the saver
// has no right to (Wine's rename says "access denied" for both), and only
// a true denial is a matter for the administrator. 0 when it may.
int rights_to_replace(const std::wstring& target)
{
  const HANDLE file = ::CreateFileW(target.c_str(), FILE_WRITE_DATA | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return error_number_of(::GetLastError());
  ::CloseHandle(file);
  return 0;
}

// Our saves, one at a time across the machine's processes, the elevated
// helper's among them: Wine refuses a rename while another save has the
// file open. Not held when the system gives no lock; a lock somebody else
// holds past any save's length is the busy file's.
class SaveLock
{
public:
  SaveLock() : mutex(::CreateMutexW(nullptr, FALSE, L"Global\\mirtavelonquis-reglage-save"))
  {
    if (mutex == nullptr)
      return;
    const DWORD waited = ::WaitForSingleObject(mutex, 10000);
    held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    timed_out = !held;
  }
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  ~SaveLock()
  {
    if (held)
      ::ReleaseMutex(mutex);
    if (mutex != nullptr)
      ::CloseHandle(mutex);
  }

  bool timed_out = false;

private:
  HANDLE mutex;
  bool held = false;
};

// A step tried again while the file is busy, for as long as a reader holds
// a file open, not for as long as a user would wait.
template <typename Step> int while_busy(Step step)
{
  const ULONGLONG until = ::GetTickCount64() + 1000;
  for (;;)
  {
    const int error = step();
    if (error != EBUSY || ::GetTickCount64() >= until)
      return error;
    ::Sleep(10);
  }
}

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
  const SaveLock lock;
  if (lock.timed_out)
    return EBUSY;
  DWORD attributes = 0;
  bool exists = false;
  if (const int error = check_target(target, attributes, exists))
    return error;
  if (exists)
    if (const int error = while_busy([&] { return rights_to_replace(target); }))
      return error;

  // ReplaceFileW needs the mark off before it runs; Wine's steps never
  // take it off.
  const bool one_step = windows::replace_file_is_one_step();
  windows::NewFile made;
  if (const int error = windows::write_new_file(target, bytes, made, one_step))
    return error;
  int error = 0;
  if (!exists)
    error = windows::create_at(target, made);
  else if (const int taken = take_attributes(made, attributes))
    error = taken;
  else
    // The saver may write the file (above): refused now, it is busy.
    error = while_busy([&] {
      const int step = one_step ? windows::replace_existing(target, made, ::ReplaceFileW)
                                : windows::rename_over(target, made);
      return step == EACCES ? EBUSY : step;
    });
  windows::close_new_file(made);
  return error;
}

std::string system_reason(int error) { return std::strerror(error); }
} // namespace file_replacement
