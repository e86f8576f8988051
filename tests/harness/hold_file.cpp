// Another program holding a file open: hold_file PATH SHARE opens PATH for
// reading, shared as SHARE says (none, read, write, delete or all), writes
// "held" on one line, then holds it until its input ends.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t* argv[])
{
  if (argc != 3)
    return 2;
  const struct
  {
    const wchar_t* name;
    DWORD share;
  } modes[] = {{L"none", 0},
               {L"read", FILE_SHARE_READ},
               {L"write", FILE_SHARE_WRITE},
               {L"delete", FILE_SHARE_DELETE},
               {L"all", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}};
  for (const auto& mode : modes)
  {
    if (std::wcscmp(mode.name, argv[2]) != 0)
      continue;
    const HANDLE file =
        CreateFileW(argv[1], GENERIC_READ, mode.share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return 1;
    std::printf("held\n");
    std::fflush(stdout);
    while (std::getchar() != EOF)
    {
    }
    CloseHandle(file);
    return 0;
  }
  return 2;
}
