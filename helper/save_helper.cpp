// The administrator's save: run as root through pkexec, it takes the
// dialog's new file text on standard input and writes the settings file,
// and nothing else. It trusts nothing it is given: no argument, nothing of
// its environment, and only the text the dialog itself would write.
#include "file_replacement.h"
#include "settings.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The longest text the dialog writes has 43 bytes; this many read means
// the input is no such text, whatever follows.
constexpr std::size_t most_read = 64;

enum Status
{
  saved = 0,
  not_saved = 1,
  refused = 2,
};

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
    return say("l'assistant d'enregistrement ne prend aucun argument", refused);
  const std::string text = read_input();
  if (text.size() >= most_read || !Settings::is_dialog_text(text))
    return say("les valeurs recues ne sont pas celles du dialogue", refused);
  // The file is the system's, read by every user: a new one is made 0644
  // whatever the caller's umask.
  ::umask(022);
  // A size limit set by the caller then fails the write with its reason,
  // instead of killing the helper halfway.
  ::signal(SIGXFSZ, SIG_IGN);
  const int error = file_replacement::replace(Settings::path(), text);
  if (error != 0)
    return say(file_replacement::reason(error), not_saved);
  return saved;
}
