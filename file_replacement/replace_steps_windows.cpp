#include "replace_steps_windows.h"

#include "file_replacement.h"

#include <cerrno>
#include <cwchar>

namespace file_replacement::windows
{
namespace
{
constexpr std::size_t suffix_length = 9; // a dot and eight hexadecimal digits

bool is_temporary_suffix(const wchar_t* suffix)
{
  if (std::wcslen(suffix) != suffix_length || suffix[0] != L'.')
    return false;
  for (std::size_t i = 1; i < suffix_length; ++i)
    if (!((suffix[i] >= L'0' && suffix[i] <= L'9') || (suffix[i] >= L'a' && suffix[i] <= L'f')))
      return false;
  return true;
}

bool is_regular_file(const std::wstring& path)
{
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// After a failure that left the old file gone from target's name, the new
// one is the only copy: it goes there, or stays where it is, and says so.
int move_in_only_copy(const std::wstring& target, const std::wstring& made)
{
  if (::MoveFileExW(made.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
    return 0;
  return new_file_aside;
}
} // namespace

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

int replace_existing(const std::wstring& target, const std::wstring& made,
                     ReplaceFileFunction replace_file)
{
  if (replace_file(target.c_str(), made.c_str(), nullptr, 0, nullptr, nullptr))
    return 0;
  const DWORD error = ::GetLastError();
  switch (error)
  {
  // The old file is gone and the new one still has its own name; or the old
  // one has another name, which Windows does not tell, and the new one
  // already carries what it had.
  case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
  case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: return move_in_only_copy(target, made);
  // ERROR_UNABLE_TO_REMOVE_REPLACED among them: nothing has changed.
  default: ::DeleteFileW(made.c_str()); return error_number_of(error);
  }
}

bool replace_file_is_one_step()
{
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

int rename_over(const std::wstring& target, const std::wstring& made)
{
  if (::MoveFileExW(made.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  const DWORD error = ::GetLastError();
  ::DeleteFileW(made.c_str());
  return error_number_of(error);
}

int create_at(const std::wstring& target, const std::wstring& made)
{
  // A second name for the new file fails where any name is taken, a link
  // to nothing among them, which a rename would replace.
  if (::CreateHardLinkW(target.c_str(), made.c_str(), nullptr))
  {
    ::DeleteFileW(made.c_str());
    return 0;
  }
  DWORD error = ::GetLastError();
  // File systems without hard links (FAT) have no symbolic links either.
  if ((error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) &&
      ::MoveFileExW(made.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
    return 0;
  if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED)
    error = ::GetLastError();
  ::DeleteFileW(made.c_str());
  // Taken, though nothing is there to read: a link that leads nowhere.
  if ((error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) &&
      ::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
      ::GetLastError() == ERROR_FILE_NOT_FOUND)
    return not_regular_file;
  return error_number_of(error);
}

std::wstring temporary_name(const std::wstring& target, unsigned random)
{
  wchar_t suffix[suffix_length + 1];
  std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%08x", random);
  return target + suffix;
}

void remove_leftovers(const std::wstring& target)
{
  if (!is_regular_file(target))
    return;
  const std::size_t name_start = target.find_last_of(L"\\/");
  const std::wstring folder = name_start == std::wstring::npos ? L""
                                                               : target.substr(0, name_start + 1);
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW((target + L".*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE)
    return;
  const std::wstring name = target.substr(name_start == std::wstring::npos ? 0 : name_start + 1);
  do
  {
    const std::wstring leftover = found.cFileName;
    if (leftover.size() == name.size() + suffix_length &&
        ::CompareStringOrdinal(leftover.c_str(), static_cast<int>(name.size()), name.c_str(),
                               static_cast<int>(name.size()), TRUE) == CSTR_EQUAL &&
        is_temporary_suffix(leftover.c_str() + name.size()) &&
        !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
      ::DeleteFileW((folder + leftover).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}
} // namespace file_replacement::windows
