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
// nothing. What the dialog saw of the file may follow the seven new values:
// the helper then writes only while the file still reads so. The seven
// values alone are for an administrator at the command line. The save
// protocol reads the command line.
#include "save_protocol.h"

#include <cstdint>
#include <string>
#include <windows.h>

namespace
{
// Whether the dialog's process still runs, the same one that asked: a
// process id is given again once its process has ended, a creation time
// is not.
bool still_waits(const save_protocol::Dialog& dialog)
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
  save_protocol::Dialog dialog;
  save_protocol::Request request;
  if (!save_protocol::request_of_command_line(::GetCommandLineW(), request, named, dialog))
    return save_protocol::refused;
  if (named && !still_waits(dialog))
    return save_protocol::dialog_gone;
  // Nobody would hear the words: the exit code tells the reason.
  std::string reason;
  return save_protocol::save(request, reason);
}
