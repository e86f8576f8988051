#include "file_replacement.h"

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

// The path of an open file or folder once every link on the way is
// followed, without the \\?\ prefix; empty when Windows cannot tell it.
std::wstring final_path_of(HANDLE file)
{
  std::wstring final(MAX_PATH + 8, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(
      file, &final[0], static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= final.size())
    return {};
  final.resize(length);
  const std::wstring prefix = L"\\\\?\\";
  if (final.compare(0, prefix.size(), prefix) == 0)
    final.erase(0, prefix.size());
  return final;
}

std::size_t name_start(const std::wstring& path)
{
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? 0 : slash + 1;
}

// Whether the file is where its folder is, under its own name: Wine 8 shows
// a Unix symbolic link to a file as the file itself, reparse attribute and
// file id alike, and only the final paths tell it. A link above the file
// leads the folder and the file alike.
bool is_own_final_path(HANDLE file, const std::wstring& target)
{
  const std::wstring folder = target.substr(0, name_start(target));
  const HANDLE folder_handle =
      ::CreateFileW(folder.empty() ? L"." : folder.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder_handle == INVALID_HANDLE_VALUE)
    return false;
  std::wstring expected = final_path_of(folder_handle);
  ::CloseHandle(folder_handle);
  const std::wstring final = final_path_of(file);
  if (expected.empty() || final.empty())
    return false;
  if (expected.back() != L'\\')
    expected += L'\\';
  expected += target.substr(name_start(target));
  return ::CompareStringOrdinal(final.c_str(), -1, expected.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Whether sid is the system's, the administrators' or the saver's own.
bool is_trusted_owner(PSID sid)
{
  if (::IsWellKnownSid(sid, WinLocalSystemSid) ||
      ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
    return true;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD length = 0;
  const bool own = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length) &&
                   ::EqualSid(sid, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
  ::CloseHandle(token);
  return own;
}

// The links on the way to target's folder (junctions, symbolic links) are
// followed only when root's equal made them: the system, an administrator,
// or the saver. Wine shows no Unix link as a reparse point: there every
// folder is followed.
int check_links_above(const std::wstring& target)
{
  std::wstring full(MAX_PATH, L'\0');
  const DWORD length =
      ::GetFullPathNameW(target.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
  if (length == 0 || length >= full.size())
    return ENAMETOOLONG;
  full.resize(length);
  // Each folder after the drive's root, down to the file's own.
  for (std::size_t end = full.find(L'\\', 3); end != std::wstring::npos;
       end = full.find(L'\\', end + 1))
  {
    const std::wstring folder = full.substr(0, end);
    const HANDLE handle =
        ::CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                      nullptr);
    if (handle == INVALID_HANDLE_VALUE)
      return 0; // missing: the save itself will say so
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    bool trusted = true;
    if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    {
      PSID owner = nullptr;
      PSECURITY_DESCRIPTOR security = nullptr;
      trusted = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                  nullptr, nullptr, nullptr, &security) == ERROR_SUCCESS &&
                is_trusted_owner(owner);
      ::LocalFree(security);
    }
    ::CloseHandle(handle);
    if (!trusted)
      return foreign_link;
  }
  return 0;
}

// Whether the open file is a regular file of our own name, and not
// read-only: anything else is refused before a byte is written.
int inspect(HANDLE file, const std::wstring& target, DWORD& attributes)
{
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag))
    return error_number_of(::GetLastError());
  attributes = tag.FileAttributes;
  if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return EISDIR;
  // A link would be replaced by a plain file, or lead the save elsewhere.
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !is_own_final_path(file, target))
    return not_regular_file;
  // ReplaceFileW would replace a read-only file as readily as any other.
  if (tag.FileAttributes & FILE_ATTRIBUTE_READONLY)
    return read_only_file;
  return 0;
}

// The file at target opened afresh, only to look at it, as itself and never
// through a link; INVALID_HANDLE_VALUE with the system's error.
HANDLE look_at(const std::wstring& target)
{
  return ::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr);
}

// What is at target now: a regular file of our own name (exists), or
// nothing.
int check_target(const std::wstring& target, bool& exists)
{
  const HANDLE file = look_at(target);
  exists = file != INVALID_HANDLE_VALUE;
  if (!exists)
    // The folder too may be missing, say.
    return ::GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : error_number_of(::GetLastError());
  DWORD attributes = 0;
  const int error = inspect(file, target, attributes);
  ::CloseHandle(file);
  return error;
}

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
  BY_HANDLE_FILE_INFORMATION named = {}, held = {};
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
// when it was set.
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

int replace(const char* path, const std::string& bytes)
{
  Request request;
  request.bytes = bytes;
  Held held;
  return replace(path, request, held);
}

std::string system_reason(int error) { return std::strerror(error); }
} // namespace file_replacement
