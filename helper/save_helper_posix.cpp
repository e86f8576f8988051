// The administrator's save: run as root through pkexec, it takes the
// dialog's new file text on standard input and writes the settings file,
// and nothing else. It trusts nothing it is given: no argument, nothing of
// its environment, and only the text the dialog itself would write.
#include "save_protocol.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr std::size_t most_read = save_protocol::input_limit;

std::string read_input()
{
  std::string text(most_read, '\0');
  std::size_t got = 0;
  while (got < most_read)
  {
    const ssize_t count = ::read(STDIN_FILENO, &text[got], most_read - got);
    if (count == 0)
      break;
    if (count < 0)
    {
      if (errno == EINTR)
        continue;
      break;
    }
    got += static_cast<std::size_t>(count);
  }
  text.resize(got);
  return text;
}

int say(const std::string& reason, int status)
{
  const std::string line = reason + "\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) < 0)
  {
    // The dialog has gone; the status is all that is left to say.
  }
  return status;
}
} // namespace

int main(int argc, char*[])
{
  if (argc > 1)
    return say("l'assistant d'enregistrement ne prend aucun argument", save_protocol::refused);
  const std::string text = read_input();
  // The file is the system's, read by every user: a new one is made 0644
  // whatever the caller's umask.
  ::umask(022);
  // A size limit set by the caller then fails the write with its reason,
  // instead of killing the helper halfway.
  ::signal(SIGXFSZ, SIG_IGN);
  save_protocol::Request request;
  if (!save_protocol::request_of_text(text, request))
    return say(save_protocol::refused_reason, save_protocol::refused);
  std::string reason;
  const int status = save_protocol::save(request, reason);
  return status == save_protocol::saved ? status : say(reason, status);
}
