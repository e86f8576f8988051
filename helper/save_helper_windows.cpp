// The administrator's save on Windows: started elevated by the dialog, it
// takes the seven values from its command line and writes the settings
// file, and nothing else. It trusts nothing it is given: nothing of its
// environment, and only the values the dialog itself would write, in their
// one written form. Nobody hears what it could say (it has no console, and
// an elevated program shares no pipe with the dialog): its exit code is
// all it tells.
//
// The dialog names itself first, as --for=PID.TIME (its process id and
// creation time, digits only): the helper writes only while that dialog
// still waits, so that leaving it while Windows' prompt was up writes
// nothing. The seven values it read of the file may follow the seven new
// ones: the helper then writes only while the file still holds them. The
// seven values alone are for an administrator at the command line.
#include "save_protocol.h"

#include <cstdint>
#include <string>
#include <windows.h>

namespace
{
struct Dialog
{
  DWORD process_id = 0;
  std::uint64_t creation_time = 0;
};

// Digits without a leading zero, at most max: the one written form of a
// number. Moves at past them.
bool read_number(const wchar_t*& at, std::uint64_t max, std::uint64_t& value)
{
  if (*at < L'1' || *at > L'9')
    return false;
  value = 0;
  for (; *at >= L'0' && *at <= L'9'; ++at)
  {
    const std::uint64_t digit = static_cast<std::uint64_t>(*at - L'0');
    if (value > (max - digit) / 10)
      return false;
    value = value * 10 + digit;
  }
  return true;
}

// " --for=PID.TIME" where at points, if it is there: moves past it.
// False when it starts there but is not in its one form.
bool read_dialog(const wchar_t*& at, bool& named, Dialog& dialog)
{
  static const wchar_t prefix[] = L" --for=";
  const std::size_t length = sizeof prefix / sizeof prefix[0] - 1;
  named = std::wstring(at).compare(0, length, prefix) == 0;
  if (!named)
    return true;
  at += length;
  std::uint64_t process_id = 0;
  if (!read_number(at, MAXDWORD, process_id) || *at++ != L'.' ||
      !read_number(at, UINT64_MAX, dialog.creation_time))
    return false;
  dialog.process_id = static_cast<DWORD>(process_id);
  return true;
}

// The file text that the command line stands for, or "" when it is anything
// but the program's name followed, after the dialog's name if any, by
// values, each after one space, each only digits and signs (whose order the
// text check then judges).
std::string dialog_text_of(const wchar_t* line, bool& named, Dialog& dialog)
{
  // The program's name ends as Windows' own start-up ends it.
  const wchar_t* at = line;
  if (*at == L'"')
  {
    do
      ++at;
    while (*at != L'\0' && *at != L'"');
    if (*at == L'\0')
      return {};
    ++at;
  }
  else
  {
    while (*at != L'\0' && *at != L' ' && *at != L'\t')
      ++at;
  }
  if (!read_dialog(at, named, dialog))
    return {};

  std::string text;
  while (*at != L'\0')
  {
    if (*at != L' ')
      return {};
    ++at;
    const wchar_t* const value = at;
    // Values, and what the dialog saw of the file: a digest or "absent".
    while ((*at >= L'0' && *at <= L'9') || (*at >= L'a' && *at <= L'z') || *at == L'-')
      text += static_cast<char>(*at++);
    if (at == value)
      return {};
    text += "\r\n";
    if (text.size() >= save_protocol::input_limit)
      return {};
  }
  return text;
}

// Whether the dialog's process still runs, the same one that asked: a
// process id is given again once its process has ended, a creation time
// is not.
bool still_waits(const Dialog& dialog)
{
  const HANDLE process =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, dialog.process_id);
  if (process == nullptr)
    return false;
  FILETIME created;
  FILETIME exited;
  FILETIME kernel;
  FILETIME user;
  const bool waits = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                     ::GetProcessTimes(process, &created, &exited, &kernel, &user) &&
                     ((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) |
                      created.dwLowDateTime) == dialog.creation_time;
  ::CloseHandle(process);
  return waits;
}
} // namespace

int main()
{
  bool named = false;
  Dialog dialog;
  const std::string text = dialog_text_of(::GetCommandLineW(), named, dialog);
  if (!save_protocol::is_input(text))
    return save_protocol::refused;
  if (named && !still_waits(dialog))
    return save_protocol::dialog_gone;
  // Nobody would hear the words: the exit code tells the reason.
  std::string reason;
  return save_protocol::save(text, reason);
}
