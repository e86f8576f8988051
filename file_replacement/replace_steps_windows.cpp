// rand_s, the system's random numbers, comes only on request.
#define _CRT_RAND_S // NOLINT(bugprone-reserved-identifier): the runtime's own name
#include "replace_steps_windows.h"

#include "file_replacement.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace file_replacement::windows
{
namespace
{
constexpr std::size_t suffix_length = 9; // a dot and eight hexadecimal digits

std::wstring temporary_name(const std::wstring& target, unsigned random)
{
  wchar_t suffix[suffix_length + 1];
  std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%08x", random);
  return target + suffix;
}

bool mark_for_deletion(const NewFile& made, bool marked)
{
  if (!made.unmarkable)
    return marked;
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = marked;
  return ::SetFileInformationByHandle(made.handle, FileDispositionInfo, &disposition,
                                      sizeof disposition);
}

// Gives the open file the name to, by its handle: never whatever file may
// meanwhile carry its own name.
bool rename_to(const NewFile& made, const std::wstring& to, bool replace)
{
  const std::size_t name_bytes = to.size() * sizeof(wchar_t);
  std::string buffer(sizeof(FILE_RENAME_INFO) + name_bytes, '\0');
  auto* const info = reinterpret_cast<FILE_RENAME_INFO*>(&buffer[0]);
  info->ReplaceIfExists = replace;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, to.data(), name_bytes);
  return ::SetFileInformationByHandle(made.handle, FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size()));
}

// FILE_LINK_INFORMATION, which the headers leave to the driver kit.
struct LinkInformation
{
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  ULONG FileNameLength;
  WCHAR FileName[1];
};

// Gives made a second name, target, by its own handle: CreateHardLinkW
// would open it by name, which nobody else may. Never over any name.
DWORD link_by_handle(const NewFile& made, const std::wstring& target)
{
  using SetInformation = LONG(NTAPI*)(HANDLE, void*, void*, ULONG, ULONG);
  using ToError = ULONG(NTAPI*)(LONG);
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  const auto set = reinterpret_cast<SetInformation>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtSetInformationFile")));
  const auto to_error = reinterpret_cast<ToError>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  if (set == nullptr || to_error == nullptr)
    return ERROR_NOT_SUPPORTED;
  // The native form of a path GetFullPathNameW has made whole.
  std::wstring full(MAX_PATH, L'\0');
  const DWORD length =
      ::GetFullPathNameW(target.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
  if (length == 0 || length >= full.size())
    return ERROR_FILENAME_EXCED_RANGE;
  full.resize(length);
  const std::wstring native = L"\\??\\" + full;
  const std::size_t name_bytes = native.size() * sizeof(wchar_t);
  std::string buffer(sizeof(LinkInformation) + name_bytes, '\0');
  auto* const info = reinterpret_cast<LinkInformation*>(&buffer[0]);
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<ULONG>(name_bytes);
  std::memcpy(info->FileName, native.data(), name_bytes);
  struct
  {
    LONG_PTR status;
    ULONG_PTR information;
  } io = {};
  constexpr ULONG file_link_information = 11;
  const LONG status =
      set(made.handle, &io, info, static_cast<ULONG>(buffer.size()), file_link_information);
  return status == 0 ? 0 : to_error(status);
}

// Renames made to target, the mark cleared just before; put back when the
// rename fails, so that the file still goes. Returns 0 or the error.
DWORD unmark_and_rename(const NewFile& made, const std::wstring& target, bool replace)
{
  if (!mark_for_deletion(made, false))
    return ::GetLastError();
  if (rename_to(made, target, replace))
    return 0;
  const DWORD error = ::GetLastError();
  mark_for_deletion(made, true);
  return error;
}

// After a failure that left the old file gone from target's name, the new
// one is the only copy: it goes there, or stays where it is, and says so.
int move_in_only_copy(const std::wstring& target, const NewFile& made)
{
  return rename_to(made, target, false) ? 0 : new_file_aside;
}
} // namespace

int write_new_file(const std::wstring& target, const std::string& bytes, NewFile& made,
                   bool unmarkable, DWORD share)
{
  made = NewFile{};
  made.unmarkable = unmarkable;
  for (int attempt = 0; attempt < 100 && made.handle == INVALID_HANDLE_VALUE; ++attempt)
  {
    unsigned random = 0;
    if (::rand_s(&random) != 0)
      return EIO;
    made.name = temporary_name(target, random);
    made.handle =
        ::CreateFileW(made.name.c_str(), GENERIC_WRITE | DELETE | SYNCHRONIZE, share, nullptr,
                      CREATE_NEW, unmarkable ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_DELETE_ON_CLOSE,
                      nullptr);
    if (made.handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
      return error_number_of(::GetLastError());
  }
  if (made.handle == INVALID_HANDLE_VALUE)
    return EEXIST;
  DWORD error = !unmarkable || mark_for_deletion(made, true) ? 0 : ::GetLastError();
  std::size_t done = 0;
  while (done < bytes.size() && error == 0)
  {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (::WriteFile(made.handle, bytes.data() + done, chunk, &written, nullptr))
      done += written;
    else
      error = ::GetLastError();
  }
  if (error == 0 && !::FlushFileBuffers(made.handle))
    error = ::GetLastError();
  if (error != 0)
  {
    // Where even the mark failed, nothing of ours may be left.
    if (!mark_for_deletion(made, true))
      ::DeleteFileW(made.name.c_str());
    close_new_file(made);
    return error_number_of(error);
  }
  return 0;
}

void close_new_file(NewFile& made)
{
  if (made.handle != INVALID_HANDLE_VALUE)
    ::CloseHandle(made.handle);
  made.handle = INVALID_HANDLE_VALUE;
}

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

int replace_existing(const std::wstring& target, NewFile& made, ReplaceFileFunction replace_file)
{
  if (!made.unmarkable || !mark_for_deletion(made, false))
    return error_number_of(::GetLastError());
  if (replace_file(target.c_str(), made.name.c_str(), nullptr, 0, nullptr, nullptr))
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
  default: mark_for_deletion(made, true); return error_number_of(error);
  }
}

bool replace_file_is_one_step()
{
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

// Wine deletes a marked file by the name its handle opened it with: moved
// to the target's name by another handle (the rename's own), it stays
// there, marked to the end, and a save killed at any moment leaves nothing
// behind. The kill loop under Wine holds it to that.
DWORD move_by_name(const NewFile& made, const std::wstring& target, bool replace)
{
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  return ::MoveFileExW(made.name.c_str(), target.c_str(), flags) ? 0 : ::GetLastError();
}

int rename_over(const std::wstring& target, NewFile& made)
{
  const DWORD error = made.unmarkable ? unmark_and_rename(made, target, true)
                                      : move_by_name(made, target, true);
  return error == 0 ? 0 : error_number_of(error);
}

int create_at(const std::wstring& target, NewFile& made)
{
  // Fails where any name is taken, a link to nothing among them, which a
  // rename would replace.
  DWORD error = link_by_handle(made, target);
  // Windows gives no name to a file whose deletion is pending, as Wine
  // does: there the mark is off for the link alone.
  if (error == ERROR_ACCESS_DENIED && made.unmarkable && mark_for_deletion(made, false))
  {
    error = link_by_handle(made, target);
    mark_for_deletion(made, true);
  }
  // File systems without hard links (FAT) have no symbolic links either.
  if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED)
    error = made.unmarkable ? unmark_and_rename(made, target, false)
                            : move_by_name(made, target, false);
  if (error == 0)
    return 0;
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
  {
    // Taken, though nothing is there to read: a link that leads nowhere.
    if (::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
        ::GetLastError() == ERROR_FILE_NOT_FOUND)
      return not_regular_file;
    return EEXIST;
  }
  return error_number_of(error);
}
} // namespace file_replacement::windows
