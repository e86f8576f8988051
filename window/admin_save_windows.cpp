#include "admin_save.h"

#include "file_replacement.h"
#include "save_status.h"

#include <glib.h>

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

// Windows' own way to the administrator: the helper beside the program,
// started with the verb "runas", so that Windows asks for consent or for an
// administrator's password before it starts it elevated.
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
// space. The text is the dialog's own, digits and signs only.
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

AdminSave::~AdminSave() { stop(); }

bool AdminSave::running() const { return child != nullptr || watch.connected(); }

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
  if (running())
    return false;
  const std::wstring helper = helper_path();
  const std::wstring parameters = parameters_of(text);
  if (helper.empty() || parameters.empty())
    return false;

  // The shell may hand the start to extensions of its own, through COM.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  // The shell shows no error box of its own: the dialog tells what failed.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  // The prompt belongs to the dialog's window, which has the focus.
  info.hwnd = ::GetActiveWindow();
  info.lpVerb = L"runas";
  info.lpFile = helper.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  const bool started = ::ShellExecuteExW(&info);
  const DWORD error = started ? 0 : ::GetLastError();
  if (SUCCEEDED(com))
    ::CoUninitialize();

  done = when_done;
  if (!started)
  {
    if (error != ERROR_CANCELLED)
      return false;
    // The user declined the prompt: the window stays as it was, and is told
    // so from the main loop, as after any other end of the request.
    watch = Glib::signal_idle().connect([this]() {
      const Done tell = done;
      tell(Outcome::dismissed, "");
      return false;
    });
    return true;
  }
  if (info.hProcess == nullptr)
  {
    // The shell started nothing it would name: nothing says the file was saved.
    watch = Glib::signal_idle().connect([this]() {
      const Done tell = done;
      tell(Outcome::failed, helper_failed);
      return false;
    });
    return true;
  }
  child = info.hProcess;
  watch = Glib::signal_child_watch().connect(sigc::mem_fun(*this, &AdminSave::on_child_exited),
                                             child);
  return true;
}

void AdminSave::stop()
{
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
