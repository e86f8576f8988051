// The administrator's save on Windows: started elevated by the dialog, it
// takes the seven values from its command line and writes the settings
// file, and nothing else. It trusts nothing it is given: nothing of its
// environment, and only the values the dialog itself would write, in their
// one written form. Nobody hears what it could say (it has no console, and
// an elevated program shares no pipe with the dialog): its exit code is
// all it tells.
#include "file_replacement.h"
#include "save_status.h"
#include "settings.h"

#include <string>
#include <windows.h>

namespace
{
// The file text that the command line stands for, or "" when it is anything
// but the program's name followed by values, each after one space, each
// only digits and signs (whose order the text check then judges).
std::string dialog_text_of(const wchar_t* line)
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

  std::string text;
  while (*at != L'\0')
  {
    if (*at != L' ')
      return {};
    ++at;
    const wchar_t* const value = at;
    while ((*at >= L'0' && *at <= L'9') || *at == L'-')
      text += static_cast<char>(*at++);
    if (at == value)
      return {};
    text += "\r\n";
    if (text.size() >= save_status::input_limit)
      return {};
  }
  return text;
}
} // namespace

int main()
{
  const std::string text = dialog_text_of(::GetCommandLineW());
  if (!Settings::is_dialog_text(text))
    return save_status::refused;
  return save_status::for_error(file_replacement::replace(Settings::path(), text));
}
