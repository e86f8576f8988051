#include "admin_save_private.h"

#include "save_protocol.h"
#include "settings.h"

#include <glib.h>

#include <memory>
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

// Windows' own way to the administrator: the helper beside the program,
// started with the verb "runas", so that Windows asks for consent or for an
// administrator's password before it starts it elevated; its process is
// then watched from the main loop.
namespace
{
using admin_save_private::helper_failed;

const wchar_t* const helper_name = L"mirtavelonquis-reglage-save.exe";

// The helper's place: beside this program's own file, wherever that was
// installed or unpacked.
std::wstring helper_path()
{
  std::wstring path(MAX_PATH, L'\0');
  for (;;)
  {
    const DWORD length = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0)
      return {};
    if (length < path.size())
    {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t folder_end = path.find_last_of(L"\\/");
  if (folder_end == std::wstring::npos)
    return {};
  return path.substr(0, folder_end + 1) + helper_name;
}

// This dialog, by its process id and creation time, so that the helper
// writes only while the dialog still waits for it.
bool this_dialog(save_protocol::Dialog& dialog)
{
  FILETIME created;
  FILETIME exited;
  FILETIME kernel;
  FILETIME user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user))
    return false;
  dialog.process_id = ::GetCurrentProcessId();
  dialog.creation_time =
      (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return true;
}

} // namespace

// The start, which waits for the prompt's answer on a thread of its own and
// hands the outcome back to the main loop, and then the helper's process.
struct AdminSave::Helper
{
  struct Launch;
  std::shared_ptr<Launch> launch;
  HANDLE process = nullptr;

  static void launched(AdminSave& save, const Launch& launch);
};

struct AdminSave::Helper::Launch
{
  std::wstring helper;
  std::wstring parameters;
  HWND owner = nullptr;
  // Written by the starting thread before it hands the launch back.
  bool started = false;
  DWORD error = 0;
  HANDLE process = nullptr;
  // Main loop only: who waits for the outcome; nobody, once stopped.
  AdminSave* waiting = nullptr;

  static gpointer run(gpointer data);
  static gboolean hand_back(gpointer data);
};

// ShellExecuteExW returns only once the prompt has been answered: it runs
// on a thread of its own, so that the window stays as it was meanwhile.
gpointer AdminSave::Helper::Launch::run(gpointer data)
{
  const std::unique_ptr<std::shared_ptr<Launch>> box(static_cast<std::shared_ptr<Launch>*>(data));
  Launch& launch = **box;
  // The shell may hand the start to extensions of its own, through COM.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  // The shell shows no error box of its own: the dialog tells what failed.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.hwnd = launch.owner;
  info.lpVerb = L"runas";
  info.lpFile = launch.helper.c_str();
  info.lpParameters = launch.parameters.c_str();
  info.nShow = SW_HIDE;
  launch.started = ::ShellExecuteExW(&info);
  launch.error = launch.started ? 0 : ::GetLastError();
  launch.process = launch.started ? info.hProcess : nullptr;
  if (SUCCEEDED(com))
    ::CoUninitialize();
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &Launch::hand_back,
                             new std::shared_ptr<Launch>(*box), [](gpointer box_data) {
                               delete static_cast<std::shared_ptr<Launch>*>(box_data);
                             });
  return nullptr;
}

gboolean AdminSave::Helper::Launch::hand_back(gpointer data)
{
  Launch& launch = **static_cast<std::shared_ptr<Launch>*>(data);
  if (launch.waiting != nullptr)
  {
    launched(*launch.waiting, launch);
  }
  else if (launch.process != nullptr)
  {
    // Left while the prompt was up, and then approved: the helper is ended
    // before it writes, where Windows lets the dialog end it; where it does
    // not, the helper finds this dialog gone and writes nothing.
    ::TerminateProcess(launch.process, save_protocol::not_saved);
    ::CloseHandle(launch.process);
  }
  return G_SOURCE_REMOVE;
}

void AdminSave::End::operator()(Helper* helper) const
{
  // The prompt may still be up: its answer finds nobody waiting.
  if (helper->launch != nullptr)
    helper->launch->waiting = nullptr;
  // Until the helper has written, ending it leaves the file as it was; an
  // elevated helper may refuse to be ended, and then ends by itself at once.
  if (helper->process != nullptr)
  {
    ::TerminateProcess(helper->process, save_protocol::not_saved);
    g_spawn_close_pid(helper->process);
  }
  delete helper;
}

bool AdminSave::available()
{
  const std::wstring path = helper_path();
  if (path.empty())
    return false;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool AdminSave::start_helper(const Settings& values, const Settings::Seen& seen,
                             const Done& when_done)
{
  save_protocol::Dialog dialog;
  if (!this_dialog(dialog))
    return false;
  auto started = std::make_shared<Helper::Launch>();
  started->helper = helper_path();
  started->parameters = save_protocol::parameters_of({values, seen}, dialog);
  if (started->helper.empty())
    return false;
  // The prompt belongs to the dialog's window, which has the focus.
  started->owner = ::GetActiveWindow();
  started->waiting = this;

  auto* const box = new std::shared_ptr<Helper::Launch>(started);
  GError* error = nullptr;
  GThread* const thread = g_thread_try_new("admin-save", &Helper::Launch::run, box, &error);
  if (thread == nullptr)
  {
    g_clear_error(&error);
    delete box;
    return false;
  }
  g_thread_unref(thread);
  helper.reset(new Helper);
  helper->launch = started;
  done = when_done;
  return true;
}

void AdminSave::Helper::launched(AdminSave& save, const Launch& launch)
{
  save.helper->launch.reset();
  if (!launch.started)
  {
    // Declining the prompt leaves the window as it was, without a word.
    if (launch.error == ERROR_CANCELLED)
    {
      save.finish({SaveOutcome::Kind::dismissed, "", SaveOutcome::Cause::none, {}});
      return;
    }
    gchar* words = g_win32_error_message(static_cast<gint>(launch.error));
    const std::string reason = std::string(helper_failed) + " : " + words;
    g_free(words);
    save.finish({SaveOutcome::Kind::failed, reason, SaveOutcome::Cause::other, {}});
    return;
  }
  if (launch.process == nullptr)
  {
    // The shell started nothing it would name: nothing says the file was saved.
    save.finish({SaveOutcome::Kind::failed, helper_failed, SaveOutcome::Cause::other, {}});
    return;
  }
  save.helper->process = launch.process;
  save.watch_child(launch.process);
}

SaveOutcome admin_save_private::outcome_of_exit(AdminSave::Helper& helper, int status)
{
  g_spawn_close_pid(helper.process);
  helper.process = nullptr;
  // On Windows the status is the helper's exit code, and all it tells.
  SaveOutcome outcome = save_protocol::outcome_of(status);
  if (!outcome.failed())
    return outcome;
  // A numbered cause comes with its own words.
  if (outcome.cause != SaveOutcome::Cause::other)
    outcome.reason = std::string(helper_failed) + " : " + outcome.reason;
  else if (outcome.reason.empty())
    outcome.reason = helper_failed;
  return outcome;
}
