#include "admin_save.h"

#include "file_replacement.h"
#include "save_status.h"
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
const wchar_t* const helper_name = L"mirtavelonquis-reglage-save.exe";
const char* const helper_failed = "l'enregistrement par l'administrateur a echoue";

// The helper's place: beside this program's own file, wherever that was
// installed or unpacked.
std::wstring helper_path()
{
  std::wstring path(MAX_PATH, L'\0');
  for (;;)
  {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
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

// The helper's command line: the file text's seven values, each after one
// space. The text has been checked to be the dialog's own, digits and
// signs only, so that nothing in it needs quoting.
std::wstring parameters_of(const std::string& text)
{
  std::wstring parameters;
  for (const char c : text)
  {
    if (c == '\n')
      parameters += L' ';
    else if (c != '\r')
      parameters += static_cast<wchar_t>(c);
  }
  if (!parameters.empty() && parameters.back() == L' ')
    parameters.pop_back();
  return parameters;
}

std::string reason_of(int code)
{
  if (code == save_status::refused)
    return save_status::refused_reason;
  if (save_status::has_reason(code))
    return std::string(helper_failed) + " : " +
           file_replacement::reason(save_status::error_of(code));
  return helper_failed;
}
} // namespace

struct AdminSave::Launch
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
gpointer AdminSave::Launch::run(gpointer data)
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

gboolean AdminSave::Launch::hand_back(gpointer data)
{
  Launch& launch = **static_cast<std::shared_ptr<Launch>*>(data);
  if (launch.waiting != nullptr)
  {
    launch.waiting->on_launched(launch);
  }
  else if (launch.process != nullptr)
  {
    // Left while the prompt was up, and then approved: the helper is ended
    // before it writes, where Windows lets the dialog end it.
    ::TerminateProcess(launch.process, save_status::not_saved);
    ::CloseHandle(launch.process);
  }
  return G_SOURCE_REMOVE;
}

AdminSave::~AdminSave() { stop(); }

bool AdminSave::running() const { return launch != nullptr || child != nullptr; }

bool AdminSave::available()
{
  const std::wstring path = helper_path();
  if (path.empty())
    return false;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool AdminSave::start(const std::string& text, const Done& when_done)
{
  if (running() || !Settings::is_dialog_text(text))
    return false;
  auto started = std::make_shared<Launch>();
  started->helper = helper_path();
  started->parameters = parameters_of(text);
  if (started->helper.empty() || started->parameters.empty())
    return false;
  // The prompt belongs to the dialog's window, which has the focus.
  started->owner = ::GetActiveWindow();
  started->waiting = this;

  auto* const box = new std::shared_ptr<Launch>(started);
  GError* error = nullptr;
  GThread* const thread = g_thread_try_new("admin-save", &Launch::run, box, &error);
  if (thread == nullptr)
  {
    g_clear_error(&error);
    delete box;
    return false;
  }
  g_thread_unref(thread);
  launch = started;
  done = when_done;
  return true;
}

void AdminSave::on_launched(const Launch& launched)
{
  launch.reset();
  const Done tell = done;
  if (!launched.started)
  {
    // Declining the prompt leaves the window as it was, without a word.
    if (launched.error == ERROR_CANCELLED)
    {
      tell(Outcome::dismissed, "");
      return;
    }
    gchar* words = g_win32_error_message(static_cast<gint>(launched.error));
    const std::string reason = std::string(helper_failed) + " : " + words;
    g_free(words);
    tell(Outcome::failed, reason);
    return;
  }
  if (launched.process == nullptr)
  {
    // The shell started nothing it would name: nothing says the file was saved.
    tell(Outcome::failed, helper_failed);
    return;
  }
  child = launched.process;
  watch = Glib::signal_child_watch().connect(sigc::mem_fun(*this, &AdminSave::on_child_exited),
                                             child);
}

void AdminSave::stop()
{
  if (launch != nullptr)
  {
    // The prompt may still be up: its answer finds nobody waiting.
    launch->waiting = nullptr;
    launch.reset();
  }
  watch.disconnect();
  if (child == nullptr)
    return;
  // Until the helper has written, ending it leaves the file as it was; an
  // elevated helper may refuse to be ended, and then ends by itself at once.
  ::TerminateProcess(child, save_status::not_saved);
  g_spawn_close_pid(child);
  child = nullptr;
}

void AdminSave::on_child_exited(GPid pid, int status)
{
  g_spawn_close_pid(pid);
  child = nullptr;
  watch.disconnect();
  // On Windows the status is the helper's exit code.
  const Done tell = done;
  if (status == save_status::saved)
    tell(Outcome::saved, "");
  else
    tell(Outcome::failed, reason_of(status));
}
