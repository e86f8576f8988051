// Stands in for Windows' consent prompt, which Wine does not show: put in
// the helper's place, it waits as long as a user would take to answer
// (the seconds in the file slow_prompt.seconds beside it, 2 without one),
// then starts the real helper, renamed real-save.exe beside it, with the
// same command line, and ends with its exit code.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>

namespace
{
std::wstring own_folder()
{
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// The command line after the program's own name, as it was given.
const wchar_t* arguments()
{
  const wchar_t* line = GetCommandLineW();
  const bool quoted = *line == L'"';
  for (++line; *line != L'\0' && (quoted ? *line != L'"' : *line != L' '); ++line)
  {
  }
  if (quoted && *line == L'"')
    ++line;
  return line;
}
} // namespace

int wmain()
{
  const std::wstring folder = own_folder();
  DWORD seconds = 2;
  if (FILE* f = _wfopen((folder + L"slow_prompt.seconds").c_str(), L"r"))
  {
    unsigned long read = 0;
    if (std::fscanf(f, "%lu", &read) == 1)
      seconds = read;
    std::fclose(f);
  }
  Sleep(seconds * 1000);
  const std::wstring helper = folder + L"real-save.exe";
  std::wstring line = L"\"" + helper + L"\"" + arguments();
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(helper.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return 1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return static_cast<int>(code);
}
