// What a screen reader waits for, timed: starts each program in turn,
// and once its window shows asks for its client area's object and its
// name (the first answer), then walks the whole tree as a review does,
// twice. Each round starts them all with the screen-reader flag set, as a
// screen reader that runs sets it, then all without, as a client that
// does not set it asks. One line a start, on standard output, for
// bench/msaa.py:
//   NAME FLAG FIRST_MS WALK_MS AGAIN_MS OBJECTS
// FLAG is "flag" or "no-flag".
// Usage: msaa_bench.exe STARTS (PROGRAM TITLE NAME)...
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <oleacc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
double now_ms()
{
  static LARGE_INTEGER frequency{};
  if (frequency.QuadPart == 0)
    QueryPerformanceFrequency(&frequency);
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::wstring wide(const char* text)
{
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), size);
  result.pop_back();
  return result;
}

VARIANT id(long child)
{
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = child;
  return value;
}

// What a review asks of each object, the answers let go of at once.
void ask(IAccessible* object, VARIANT child)
{
  BSTR text = nullptr;
  object->get_accName(child, &text);
  SysFreeString(text);
  text = nullptr;
  object->get_accValue(child, &text);
  SysFreeString(text);
  text = nullptr;
  object->get_accDefaultAction(child, &text);
  SysFreeString(text);
  VARIANT role, state;
  VariantInit(&role);
  VariantInit(&state);
  object->get_accRole(child, &role);
  object->get_accState(child, &state);
  VariantClear(&role);
  VariantClear(&state);
  long x = 0, y = 0, width = 0, height = 0;
  object->accLocation(&x, &y, &width, &height, child);
}

// The object, then below it depth first; how many were asked.
int walk(IAccessible* object)
{
  ask(object, id(CHILDID_SELF));
  int asked = 1;
  long count = 0;
  if (object->get_accChildCount(&count) != S_OK || count <= 0)
    return asked;
  std::vector<VARIANT> children(static_cast<std::size_t>(count));
  long obtained = 0;
  if (FAILED(AccessibleChildren(object, 0, count, children.data(), &obtained)))
    return asked;
  for (long i = 0; i < obtained; ++i)
  {
    VARIANT& child = children[static_cast<std::size_t>(i)];
    IAccessible* inner = nullptr;
    if (child.vt == VT_DISPATCH && child.pdispVal != nullptr &&
        child.pdispVal->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&inner)) ==
            S_OK)
    {
      asked += walk(inner);
      inner->Release();
    }
    else if (child.vt == VT_I4)
    {
      ask(object, child);
      ++asked;
    }
    VariantClear(&child);
  }
  return asked;
}

bool one_start(const std::wstring& program, const std::wstring& title, const char* name,
               const char* flag)
{
  std::wstring line = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  HWND window = nullptr;
  const double deadline = now_ms() + 60000;
  while ((window == nullptr || !IsWindowVisible(window)) && now_ms() < deadline)
  {
    window = FindWindowW(nullptr, title.c_str());
    if (window == nullptr || !IsWindowVisible(window))
      Sleep(1);
  }
  bool done = false;
  IAccessible* root = nullptr;
  const double shown = now_ms();
  if (window != nullptr &&
      AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                 reinterpret_cast<void**>(&root)) == S_OK)
  {
    BSTR own = nullptr;
    root->get_accName(id(CHILDID_SELF), &own);
    SysFreeString(own);
    const double first = now_ms();
    const int objects = walk(root);
    const double walked = now_ms();
    walk(root);
    const double again = now_ms();
    root->Release();
    std::printf("%s %s %.3f %.3f %.3f %d\n", name, flag, first - shown, walked - first,
                again - walked, objects);
    std::fflush(stdout);
    done = true;
  }
  if (window != nullptr)
    PostMessageW(window, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0)
    TerminateProcess(process.hProcess, 1);
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return done;
}
} // namespace

int main(int argc, char* argv[])
{
  if (argc < 5 || (argc - 2) % 3 != 0)
    return 2;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int starts = std::atoi(argv[1]);
  // Warm once each, then in turn, so that drift hits them alike.
  for (int start = -1; start < starts; ++start)
    for (const BOOL flag : {TRUE, FALSE})
    {
      // Set as a screen reader sets it while it runs, so that programs
      // know one asks; cleared for a client that does not say so.
      SystemParametersInfoW(SPI_SETSCREENREADER, flag, nullptr, SPIF_SENDCHANGE);
      for (int program = 2; program + 2 < argc; program += 3)
        if (!one_start(wide(argv[program]), wide(argv[program + 1]),
                       start < 0 ? "warm" : argv[program + 2], flag ? "flag" : "no-flag"))
          return 1;
    }
  SystemParametersInfoW(SPI_SETSCREENREADER, FALSE, nullptr, SPIF_SENDCHANGE);
  CoUninitialize();
  return 0;
}
