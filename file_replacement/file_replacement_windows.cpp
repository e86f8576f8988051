#include "file_replacement.h"

#include "replace_steps_windows.h"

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

int replace(const char* path, const std::string& bytes, const StillAsRead& still_as_read)
{
  const std::wstring target = wide(path);
  if (target.empty())
    return EINVAL;
  if (const int error = check_links_above(target))
    return error;
  const SaveLock lock;
  if (lock.timed_out)
    return EBUSY;
  // Read again under the lock: none of our saves comes between this and
  // the replacement.
  if (still_as_read && !still_as_read())
    return changed_since_read;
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
