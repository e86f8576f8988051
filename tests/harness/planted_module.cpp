// A DLL that leaves a mark when a process loads it: an empty file named
// as the DLL with ".loaded" added, beside it. It stands for code one user
// plants where every user's dialog might load it, as a GTK module (which
// GTK starts through gtk_module_init) or a theme engine.

#include <windows.h>

extern "C" __declspec(dllexport) void gtk_module_init(int* /*argc*/, char*** /*argv*/) {}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/)
{
  if (reason != DLL_PROCESS_ATTACH)
    return TRUE;
  wchar_t mark[MAX_PATH + 8];
  const DWORD length = GetModuleFileNameW(instance, mark, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return TRUE;
  lstrcatW(mark, L".loaded");
  const HANDLE file =
      CreateFileW(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE)
    CloseHandle(file);
  return TRUE;
}
