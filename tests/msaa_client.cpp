// A screen reader's view of a running program, for the tests: reads and
// drives its windows through MSAA from a process of its own, and reports
// the events it sends. One command a line on standard input, tab between
// the words; one JSON line answers each, and one more tells each event:
//   tree TITLE             the window's whole tree, depth first
//   do TITLE ROLE NAME          accDoDefaultAction on the first object of
//                               that role and name
//   set TITLE ROLE NAME VALUE   put_accValue
//   focus TITLE ROLE NAME       accSelect with SELFLAG_TAKEFOCUS
//   watch [TITLE]               report the events of the window's process,
//                               or of every other process
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <oleacc.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Answers tab-separated commands from standard input with JSON lines. A reader thread only turns
// each line into a command_message for the main thread, whose message loop splits and runs it, so
// COM calls and printing stay on one thread. A command finds a window by title, takes its client
// object, and either walks the whole tree or looks up one object by role and name to act on. The
// hooks of a watch report through the same loop, so events arrive only while it pumps messages.
// Functions returning an IAccessible hand over a reference that the caller must release.
constexpr UINT command_message = WM_APP + 1;

// A length of -1 means the text ends at its terminator; a BSTR passes its own length instead, so
// that null characters inside it survive.
std::string utf8(const wchar_t* text, int length = -1)
{
  if (text == nullptr)
    return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
  // With length -1 the converted size counts the terminator: L"OK" gives 3 bytes, and one is
  // dropped here. With an explicit length there is none to drop.
  if (length == -1 && !result.empty())
    result.pop_back();
  return result;
}

std::wstring wide(const std::string& text)
{
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), size);
  // The length of -1 makes the terminator part of the size, so an empty text gives size 1 and ends
  // up empty here.
  result.pop_back();
  return result;
}

std::string quoted(const std::string& text)
{
  std::string out = "\"";
  for (const char c : text)
  {
    // Bytes from 0x80 up are parts of UTF-8 sequences and pass through unchanged. The cast to
    // unsigned char below keeps them from counting as negative, and so as control characters,
    // where char is signed.
    if (c == '"' || c == '\\')
      out += std::string("\\") + c;
    else if (static_cast<unsigned char>(c) < 0x20)
    {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    }
    else
      out += c;
  }
  return out + "\"";
}

// A BSTR property: null when the call gave none.
std::string text_of(HRESULT hr, BSTR text)
{
  // An empty BSTR gives "" and a missing one null, so a test can tell them apart. Any result but
  // S_OK, S_FALSE included, counts as none.
  std::string result = hr == S_OK && text != nullptr
                           ? quoted(utf8(text, static_cast<int>(SysStringLen(text))))
                           : "null";
  // The text belongs to this function once passed in, so callers must not free it. A null BSTR is
  // allowed.
  SysFreeString(text);
  return result;
}

VARIANT self()
{
  VARIANT child;
  VariantInit(&child);
  child.vt = VT_I4;
  child.lVal = CHILDID_SELF;
  return child;
}

// Takes over the variant: it is cleared whatever it held, and the result carries a reference of
// its own from QueryInterface. A simple element, which comes as a VT_I4 child id, gives null.
IAccessible* as_accessible(VARIANT& value)
{
  IAccessible* result = nullptr;
  if (value.vt == VT_DISPATCH && value.pdispVal != nullptr)
    value.pdispVal->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&result));
  VariantClear(&value);
  return result;
}

std::string name_of(IAccessible* object, VARIANT child)
{
  BSTR name = nullptr;
  const HRESULT hr = object->get_accName(child, &name);
  return text_of(hr, name);
}

std::string describe(IAccessible* object, VARIANT child)
{
  std::ostringstream out;
  VARIANT role, state;
  VariantInit(&role);
  VariantInit(&state);
  object->get_accRole(child, &role);
  object->get_accState(child, &state);
  BSTR value = nullptr;
  const HRESULT value_hr = object->get_accValue(child, &value);
  // A role or state may also come as a string, which is reported as -1; the VariantClear calls
  // below then free it.
  out << "\"name\": " << name_of(object, child) << ", \"role\": " << (role.vt == VT_I4 ? role.lVal : -1)
      << ", \"state\": " << (state.vt == VT_I4 ? state.lVal : -1)
      << ", \"value\": " << text_of(value_hr, value);
  VariantClear(&role);
  VariantClear(&state);
  return out.str();
}

// The object a screen reader finds at a point, as Windows itself finds it.
std::string found_at(long x, long y)
{
  IAccessible* object = nullptr;
  VARIANT child;
  VariantInit(&child);
  if (AccessibleObjectFromPoint(POINT{x, y}, &object, &child) != S_OK || object == nullptr)
    return "null";
  const std::string name = name_of(object, child);
  VariantClear(&child);
  object->Release();
  return name;
}

// Names the neighbour in one direction, or gives null when there is none or when it is a simple
// element rather than an object.
std::string navigated(IAccessible* object, long direction)
{
  VARIANT end;
  VariantInit(&end);
  if (object->accNavigate(direction, self(), &end) != S_OK)
    return "null";
  IAccessible* const found = as_accessible(end);
  if (found == nullptr)
    return "null";
  const std::string name = name_of(found, self());
  found->Release();
  return name;
}

// COM tells objects apart by their IUnknown alone.
bool same_object(IUnknown* one, IUnknown* other)
{
  IUnknown* first = nullptr;
  IUnknown* second = nullptr;
  one->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&first));
  other->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&second));
  // Two failed queries would both leave null, which must not pass for the same object.
  const bool same = first != nullptr && first == second;
  if (first != nullptr)
    first->Release();
  if (second != nullptr)
    second->Release();
  return same;
}

// Writes the nodes as one flat list, parent before children, with depth alone telling the nesting.
// The caller writes the brackets around the list. Simple elements get no node, though the
// "children" count the object reports may include them.
void dump(IAccessible* object, int depth, std::ostringstream& out)
{
  long count = 0;
  object->get_accChildCount(&count);
  long x = 0, y = 0, width = 0, height = 0;
  const HRESULT location = object->accLocation(&x, &y, &width, &height, self());
  BSTR action = nullptr;
  const HRESULT action_hr = object->get_accDefaultAction(self(), &action);
  out << "{\"depth\": " << depth << ", " << describe(object, self()) << ", \"children\": " << count
      << ", \"action\": " << text_of(action_hr, action);
  if (location == S_OK)
    out << ", \"location\": [" << x << ", " << y << ", " << width << ", " << height
        << "], \"at_centre\": " << found_at(x + width / 2, y + height / 2);
  else
    out << ", \"location\": null";
  out << ", \"next\": " << navigated(object, NAVDIR_NEXT)
      << ", \"previous\": " << navigated(object, NAVDIR_PREVIOUS)
      << ", \"right\": " << navigated(object, NAVDIR_RIGHT) << "}";

  std::vector<VARIANT> children(static_cast<std::size_t>(count));
  long obtained = 0;
  if (count > 0 && AccessibleChildren(object, 0, count, children.data(), &obtained) == S_OK)
    for (long i = 0; i < obtained; ++i)
    {
      IAccessible* const child = as_accessible(children[static_cast<std::size_t>(i)]);
      if (child == nullptr)
        continue;
      // Each child names this object as its parent.
      IDispatch* parent = nullptr;
      const bool parent_ok = child->get_accParent(&parent) == S_OK && parent != nullptr &&
                             same_object(parent, object);
      if (parent != nullptr)
        parent->Release();
      out << ", ";
      // The error entry goes just before the child it is about, at the same depth, and the child
      // is still dumped.
      if (!parent_ok)
        out << "{\"depth\": " << depth + 1 << ", \"error\": \"parent\"}, ";
      dump(child, depth + 1, out);
      child->Release();
    }
}

HWND window_named(const std::string& title) { return FindWindowW(nullptr, wide(title).c_str()); }

// A null window gives null as well, so the caller needs only one check for a missing window or
// object.
IAccessible* client_of(HWND window)
{
  IAccessible* object = nullptr;
  if (window == nullptr ||
      AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                 reinterpret_cast<void**>(&object)) != S_OK)
    return nullptr;
  return object;
}

// Depth first, the first object of that role and name; a new reference.
IAccessible* find(IAccessible* object, long role, const std::wstring& name)
{
  BSTR own = nullptr;
  VARIANT own_role;
  VariantInit(&own_role);
  object->get_accRole(self(), &own_role);
  // The name is asked for only once the role matches, and must be equal to the last character,
  // case included.
  if (own_role.vt == VT_I4 && own_role.lVal == role &&
      object->get_accName(self(), &own) == S_OK && own != nullptr && name == own)
  {
    SysFreeString(own);
    object->AddRef();
    return object;
  }
  SysFreeString(own);
  long count = 0;
  object->get_accChildCount(&count);
  std::vector<VARIANT> children(static_cast<std::size_t>(count));
  long obtained = 0;
  IAccessible* found = nullptr;
  if (count > 0 && AccessibleChildren(object, 0, count, children.data(), &obtained) == S_OK)
    for (long i = 0; i < obtained; ++i)
    {
      IAccessible* const child = as_accessible(children[static_cast<std::size_t>(i)]);
      if (child == nullptr)
        continue;
      // After a match the loop goes on without searching, because each remaining child still holds
      // a reference to release.
      if (found == nullptr)
        found = find(child, role, name);
      child->Release();
    }
  return found;
}

void reply(const std::string& json)
{
  std::printf("%s\n", json.c_str());
  // Output to a pipe is buffered, so without the flush the test would wait for an answer still
  // held here.
  std::fflush(stdout);
}

void CALLBACK on_event(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object_id, LONG child_id, DWORD,
                       DWORD)
{
  // The hooks cover the whole range of events; this and the next check keep only those on a client
  // object that the tests look at.
  if (object_id != OBJID_CLIENT)
    return;
  if (event != EVENT_OBJECT_FOCUS && event != EVENT_OBJECT_STATECHANGE &&
      event != EVENT_OBJECT_VALUECHANGE && event != EVENT_OBJECT_NAMECHANGE &&
      event != EVENT_SYSTEM_ALERT)
    return;
  wchar_t title[256] = L"";
  GetWindowTextW(hwnd, title, 256);
  std::ostringstream out;
  out << "{\"event\": " << event << ", \"window\": " << quoted(utf8(title)) << ", \"child\": " << child_id;
  IAccessible* object = nullptr;
  VARIANT child;
  VariantInit(&child);
  // The object may be gone by the time the event arrives. The event is then still reported,
  // without the name, role, state and value.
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

// An empty word between two tabs is kept, but none is made after a last tab: "a", tab, tab, "b"
// gives three words, and "a", tab gives one.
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
  // An empty line splits into no words and ends here too, so it still gets its answer.
  if (words.size() < 2)
    return reply("{\"error\": \"usage\"}");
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
    // GetClientRect puts the left and top at 0, so right and bottom are the width and height. With
    // the origin mapped to the screen, client_area has the same form as a node's location.
    RECT area;
    GetClientRect(window, &area);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    VARIANT focus;
    VariantInit(&focus);
    std::string focused = "null";
    if (client->get_accFocus(&focus) == S_OK)
    {
      // A child id means the client itself or a simple element of it, so the client is asked for
      // the name; otherwise the focus is an object of its own.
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
    dump(client, 0, out);
    out << "]}";
  }
  else if (words.size() >= 4)
  {
    // The role is given as its decimal MSAA number, such as 43 for a push button.
    IAccessible* const object = find(client, std::stol(words[2]), wide(words[3]));
    if (object == nullptr)
      out << "{\"error\": \"not found\"}";
    else
    {
      // This stays the answer for an unknown command of four words or more, and for a set without
      // its VALUE; it prints as -2147024809.
      HRESULT hr = E_INVALIDARG;
      if (words[0] == "do")
        hr = object->accDoDefaultAction(self());
      else if (words[0] == "focus")
        hr = object->accSelect(SELFLAG_TAKEFOCUS, self());
      else if (words[0] == "set" && words.size() >= 5)
      {
        BSTR value = SysAllocString(wide(words[4]).c_str());
        hr = object->put_accValue(self(), value);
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
      // A carriage return left from a Windows line end would otherwise become part of the last
      // word, and a title or name would not match.
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      // The string passes to the main loop, which deletes it after running the command.
      PostThreadMessageW(main_thread, command_message, 0,
                         reinterpret_cast<LPARAM>(new std::string(line)));
    }
    // Posted behind the commands, so those already read are answered before the loop ends.
    PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
  });
  while (GetMessageW(&message, nullptr, 0, 0) > 0)
  {
    // A message posted to a thread has no window, so DispatchMessageW would reach no handler; it
    // is dealt with here.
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
