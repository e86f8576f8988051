// A screen reader's view of a running program, for the tests: reads and
// drives its windows through MSAA from a process of its own, and reports
// the events it sends. One command a line on standard input, tab between
// the words; one JSON line answers each, and one more tells each event:
//   tree TITLE             the window's whole tree, depth first
//   do TITLE ROLE NAME          accDoDefaultAction on the first object of
//                               that role and name
//   set TITLE ROLE NAME VALUE   put_accValue
//   focus TITLE ROLE NAME       accSelect with SELFLAG_TAKEFOCUS
//   navigate TITLE ROLE NAME DIRECTION   accNavigate from the object
//   watch [TITLE]               report the events of the window's process,
//                               or of every other process
// A first line, {"ready": true}, says the client has started.
#include "msaa_client_tree.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr UINT command_message = WM_APP + 1;

HWND window_named(const std::string& title) { return FindWindowW(nullptr, wide(title).c_str()); }

IAccessible* client_of(HWND window)
{
  IAccessible* object = nullptr;
  if (window == nullptr ||
      AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                 reinterpret_cast<void**>(&object)) != S_OK)
    return nullptr;
  return object;
}

void reply(const std::string& json)
{
  std::printf("%s\n", json.c_str());
  std::fflush(stdout);
}

void CALLBACK on_event(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object_id, LONG child_id, DWORD,
                       DWORD)
{
  if (object_id != OBJID_CLIENT)
    return;
  if (event != EVENT_OBJECT_FOCUS && event != EVENT_OBJECT_STATECHANGE &&
      event != EVENT_OBJECT_VALUECHANGE && event != EVENT_OBJECT_NAMECHANGE &&
      event != EVENT_SYSTEM_ALERT && event != EVENT_SYSTEM_DIALOGSTART)
    return;
  wchar_t title[256] = L"";
  GetWindowTextW(hwnd, title, 256);
  std::ostringstream out;
  out << "{\"event\": " << event << ", \"window\": " << quoted(utf8(title))
      << ", \"child\": " << child_id;
  IAccessible* object = nullptr;
  VARIANT child;
  VariantInit(&child);
  if (AccessibleObjectFromEvent(hwnd, static_cast<DWORD>(object_id), static_cast<DWORD>(child_id),
                                &object, &child) == S_OK &&
      object != nullptr)
  {
    out << ", " << describe(object, child);
    VariantClear(&child);
    object->Release();
  }
  out << "}";
  reply(out.str());
}

std::vector<std::string> split(const std::string& line)
{
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; std::getline(in, word, '\t');)
    words.push_back(word);
  return words;
}

void run(const std::vector<std::string>& words)
{
  if (words.size() == 1 && words[0] == "watch")
  {
    // Wine delivers nothing out of context to a hook on one process that
    // also skips its own: every process, then, but this one.
    const HWINEVENTHOOK hook = SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, on_event, 0, 0,
                                               WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    return reply(hook != nullptr ? "{\"watching\": true}" : "{\"error\": \"hook\"}");
  }
  if (words.size() < 2)
    return reply("{\"error\": \"usage\"}");
  // What a screen reader says of itself while it runs, for programs that
  // get ready for it.
  if (words[0] == "screen-reader")
  {
    const BOOL on = words[1] == "on";
    const BOOL set = SystemParametersInfoW(SPI_SETSCREENREADER, on, nullptr, SPIF_SENDCHANGE);
    BOOL now = !on;
    SystemParametersInfoW(SPI_GETSCREENREADER, 0, &now, 0);
    return reply(set && now == on ? "{\"screen reader\": true}" : "{\"error\": \"flag\"}");
  }
  const HWND window = window_named(words[1]);
  if (words[0] == "watch")
  {
    DWORD process = 0;
    if (window == nullptr || GetWindowThreadProcessId(window, &process) == 0)
      return reply("{\"error\": \"no window\"}");
    const HWINEVENTHOOK hook =
        SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, on_event, process, 0, WINEVENT_OUTOFCONTEXT);
    return reply(hook != nullptr ? "{\"watching\": true}" : "{\"error\": \"hook\"}");
  }
  IAccessible* const client = client_of(window);
  if (client == nullptr)
    return reply("{\"error\": \"no object\"}");
  std::ostringstream out;
  if (words[0] == "tree")
  {
    RECT area;
    GetClientRect(window, &area);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    VARIANT focus;
    VariantInit(&focus);
    std::string focused = "null";
    if (client->get_accFocus(&focus) == S_OK)
    {
      if (focus.vt == VT_I4)
        focused = name_of(client, focus);
      else if (IAccessible* const object = as_accessible(focus))
      {
        focused = name_of(object, self());
        object->Release();
      }
    }
    out << "{\"client_area\": [" << origin.x << ", " << origin.y << ", " << area.right << ", "
        << area.bottom << "], \"focus\": " << focused << ", \"nodes\": [";
    dump(client, self(), 0, out);
    out << "]}";
  }
  else if (words.size() >= 4)
  {
    const Found found = find(client, self(), std::stol(words[2]), wide(words[3]));
    IAccessible* const object = found.object;
    if (object == nullptr)
      out << "{\"error\": \"not found\"}";
    else
    {
      HRESULT hr = E_INVALIDARG;
      if (words[0] == "do")
        hr = object->accDoDefaultAction(found.child);
      else if (words[0] == "focus")
        hr = object->accSelect(SELFLAG_TAKEFOCUS, found.child);
      else if (words[0] == "navigate" && words.size() >= 5)
      {
        VARIANT end;
        VariantInit(&end);
        hr = object->accNavigate(std::stol(words[4]), found.child, &end);
        VariantClear(&end);
      }
      else if (words[0] == "set" && words.size() >= 5)
      {
        BSTR value = SysAllocString(wide(words[4]).c_str());
        hr = object->put_accValue(found.child, value);
        SysFreeString(value);
      }
      out << "{\"hr\": " << static_cast<long>(hr) << "}";
      object->Release();
    }
  }
  else
    out << "{\"error\": \"usage\"}";
  client->Release();
  reply(out.str());
}
} // namespace

int main()
{
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const DWORD main_thread = GetCurrentThreadId();
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE); // the queue, before the reader posts
  // Commands come through the message queue, so that events are delivered
  // while the client waits for the next one.
  std::thread reader([main_thread] {
    for (std::string line; std::getline(std::cin, line);)
    {
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      PostThreadMessageW(main_thread, command_message, 0,
                         reinterpret_cast<LPARAM>(new std::string(line)));
    }
    PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
  });
  // Tells a client that never started from one that is slow to answer.
  reply("{\"ready\": true}");
  while (GetMessageW(&message, nullptr, 0, 0) > 0)
  {
    if (message.message == command_message)
    {
      const std::string* const line = reinterpret_cast<std::string*>(message.lParam);
      run(split(*line));
      delete line;
      continue;
    }
    DispatchMessageW(&message);
  }
  reader.join();
  CoUninitialize();
  return 0;
}
