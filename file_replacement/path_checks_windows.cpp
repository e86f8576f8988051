// The path to the settings file on Windows: its characters, the links on
// the way and what stands at its end, looked at before a byte is written.
#include "path_checks_windows.h"

#include "file_replacement.h"
#include "replace_steps_windows.h"

#include <cerrno>
#include <cwchar>

#include <aclapi.h>

namespace file_replacement::windows
{
namespace
{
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

} // namespace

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
} // namespace file_replacement::windows
