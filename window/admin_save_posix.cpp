#include "admin_save_private.h"

#include "save_status.h"

#include <glib.h>

#ifndef PKEXEC_PATH
#error "PKEXEC_PATH must be given by the build"
#endif
#ifndef SAVE_HELPER_PATH
#error "SAVE_HELPER_PATH must be given by the build"
#endif

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// pkexec running the helper, and the pipe the helper's reason comes back by.
struct AdminSave::Helper
{
  GPid pid = 0;
  int output = -1;
};

namespace
{
// pkexec's own exit codes.
constexpr int pkexec_dismissed = 126;
constexpr int pkexec_not_authorised = 127;

// pkexec says the same when no authentication agent could ask.
const char* const not_authorised =
    "l'administrateur n'a pas autorise l'enregistrement, ou personne n'a pu le lui demander";

// The helper's reason, one line; all of it is in the pipe once it has ended.
std::string line_from(int output)
{
  std::string said;
  ::fcntl(output, F_SETFL, O_NONBLOCK);
  char buffer[512];
  for (;;)
  {
    const ssize_t count = ::read(output, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0 || said.size() >= 4096)
      break;
    said.append(buffer, static_cast<std::size_t>(count));
  }
  return said.substr(0, said.find('\n'));
}
} // namespace

void AdminSave::End::operator()(Helper* helper) const
{
  // pkexec is still ours while it waits for the password; once the helper
  // runs as root it cannot be stopped, and it ends by itself at once.
  if (helper->pid != 0)
  {
    ::kill(helper->pid, SIGTERM);
    g_spawn_close_pid(helper->pid);
  }
  if (helper->output >= 0)
    ::close(helper->output);
  delete helper;
}

bool AdminSave::available()
{
  // Root's own failure is no matter of approval.
  if (::geteuid() == 0)
    return false;
  return g_file_test(PKEXEC_PATH, G_FILE_TEST_IS_EXECUTABLE) &&
         g_file_test(SAVE_HELPER_PATH, G_FILE_TEST_IS_REGULAR) &&
         g_file_test(SAVE_HELPER_PATH, G_FILE_TEST_IS_EXECUTABLE);
}

bool AdminSave::start(const std::string& text, const Done& when_done)
{
  if (running())
    return false;
  // The text waits in a pipe before the child exists, so writing it can
  // neither block the window nor meet a reader that has already gone.
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0)
    return false;
  const bool written = ::write(input[1], text.data(), text.size()) ==
                       static_cast<ssize_t>(text.size());
  ::close(input[1]);
  if (!written)
  {
    ::close(input[0]);
    return false;
  }

  // Only the desktop's agent may ask for the password, never pkexec's own
  // on the terminal the dialog may have been started from.
  const gchar* const argv[] = {PKEXEC_PATH, "--disable-internal-agent", SAVE_HELPER_PATH, nullptr};
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL);
  GPid pid = 0;
  gint out = -1;
  GError* error = nullptr;
  const gboolean spawned =
      g_spawn_async_with_pipes_and_fds("/", argv, nullptr, flags, nullptr, nullptr, input[0], -1, -1,
                                       nullptr, nullptr, 0, &pid, nullptr, &out, nullptr, &error);
  ::close(input[0]);
  if (!spawned)
  {
    g_clear_error(&error);
    return false;
  }
  helper.reset(new Helper{pid, out});
  done = when_done;
  watch_child(pid);
  return true;
}

admin_save_private::Reply admin_save_private::reply_of_exit(AdminSave::Helper& helper, int status)
{
  const std::string said = line_from(helper.output);
  g_spawn_close_pid(helper.pid);
  helper.pid = 0;

  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 0)
    return {AdminSave::Outcome::saved, ""};
  if (code == pkexec_dismissed)
    return {AdminSave::Outcome::dismissed, ""};
  if (code == pkexec_not_authorised)
    return {AdminSave::Outcome::failed, not_authorised};
  const AdminSave::Outcome outcome = code == save_status::maybe_damaged
                                         ? AdminSave::Outcome::damaged
                                         : AdminSave::Outcome::failed;
  return {outcome, said.empty() ? helper_failed : said};
}
