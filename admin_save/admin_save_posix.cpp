#include "admin_save_private.h"

#include "fixed_paths.h"
#include "save_protocol.h"

#include <glib.h>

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
  return g_file_test(fixed_paths::pkexec, G_FILE_TEST_IS_EXECUTABLE) &&
         g_file_test(fixed_paths::save_helper, G_FILE_TEST_IS_REGULAR) &&
         g_file_test(fixed_paths::save_helper, G_FILE_TEST_IS_EXECUTABLE);
}

bool AdminSave::start_helper(const Settings& values, const Settings::Seen& seen,
                             const Done& when_done)
{
  const std::string text = save_protocol::text_of({values, seen});
  if (running())
    return false;
  // The text waits in a pipe before the child exists, so writing it can
  // neither block the window nor meet a reader that has already gone.
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0)
    return false;
  const bool written =
      ::write(input[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(input[1]);
  if (!written)
  {
    ::close(input[0]);
    return false;
  }

  // Only the desktop's agent may ask for the password, never pkexec's own
  // on the terminal the dialog may have been started from.
  const gchar* const argv[] = {fixed_paths::pkexec, "--disable-internal-agent",
                               fixed_paths::save_helper, nullptr};
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL);
  GPid pid = 0;
  gint out = -1;
  GError* error = nullptr;
  const gboolean spawned =
      g_spawn_async_with_pipes_and_fds("/", argv, nullptr, flags, nullptr, nullptr, input[0], -1,
                                       -1, nullptr, nullptr, 0, &pid, nullptr, &out, nullptr,
                                       &error);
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

SaveOutcome admin_save_private::outcome_of_exit(AdminSave::Helper& helper, int status)
{
  const std::string said = line_from(helper.output);
  g_spawn_close_pid(helper.pid);
  helper.pid = 0;

  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  SaveOutcome outcome = save_protocol::outcome_of(code);
  // pkexec's own words are the protocol's; the helper's tell more than its
  // code can (a damaged file's values).
  if (!outcome.failed() || outcome.kind == SaveOutcome::Kind::dismissed ||
      code == save_protocol::not_authorised)
    return outcome;
  outcome.reason = said.empty() ? helper_failed : said;
  return outcome;
}
