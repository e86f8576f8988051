// Saves of one file under Wine, through file_replacement::replace, with
// other threads in the part of other programs: what they plant, hold or
// open does not stop, delay or mislead a save beyond its bound. In a folder
// of the test's own; the exit code is the count of cases that failed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "file_replacement.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

std::wstring folder;
std::wstring settings() { return folder + L"\\Mirtavelonquis.ini"; }

std::string narrow(const std::wstring& wide)
{
  std::string result(wide.size() * 4 + 1, '\0');
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &result[0],
                                         static_cast<int>(result.size()), nullptr, nullptr);
  result.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
  return result;
}

std::string read(const std::wstring& path)
{
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in)
    return "(none)";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write(const std::wstring& path, const std::string& bytes)
{
  std::ofstream(path.c_str(), std::ios::binary) << bytes;
}

// The names in the folder, one line each.
std::string names()
{
  std::string all;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE)
    return all;
  do
    if (std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..")
      all += narrow(found.cFileName) + " ";
  while (FindNextFileW(search, &found));
  FindClose(search);
  return all;
}

// Everything the test's folder holds, gone.
void clear()
{
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE)
    return;
  do
    DeleteFileW((folder + L"\\" + found.cFileName).c_str());
  while (FindNextFileW(search, &found));
  FindClose(search);
}

double seconds_since(Clock::time_point start)
{
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int report(bool passed, const char* test, const char* name, const std::string& seen)
{
  std::printf("%s: %s, %s: %s\n", passed ? "ok" : "FAILED", test, name, seen.c_str());
  return passed ? 0 : 1;
}

// Saves in their checks at once, and whether two ever were.
std::atomic<int> checking{0};
std::atomic<bool> overlapped{false};

// A save that says yes only to the bytes it read before, taking its time
// over the check so that another save comes in meanwhile if it can.
int save_as_read(const std::string& bytes, const std::string& as_read)
{
  file_replacement::Request request;
  request.bytes = bytes;
  request.most_held = 4096;
  request.check = [&](const file_replacement::Held& held) {
    if (++checking > 1)
      overlapped = true;
    Sleep(50);
    --checking;
    return held.present && held.error == 0 && held.bytes == as_read;
  };
  file_replacement::Held held;
  return file_replacement::replace(narrow(settings()).c_str(), request, held);
}

// Objects of every kind under the name the saves' mutex once had.
int planted_objects()
{
  const wchar_t* const old_name = L"Global\\mirtavelonquis-reglage-save";
  struct Plant
  {
    const char* name;
    std::function<HANDLE()> make;
  };
  const Plant plants[] = {
      {"nothing", [] { return HANDLE(nullptr); }},
      {"a mutex held", [&] { return CreateMutexW(nullptr, TRUE, old_name); }},
      {"an event", [&] { return CreateEventW(nullptr, TRUE, FALSE, old_name); }},
      {"a semaphore", [&] { return CreateSemaphoreW(nullptr, 0, 1, old_name); }},
  };
  int failed = 0;
  for (const Plant& plant : plants)
  {
    // Held by a thread of its own, as by another program.
    std::atomic<bool> planted{false}, done{false};
    std::thread planter([&] {
      const HANDLE object = plant.make();
      planted = true;
      while (!done)
        Sleep(5);
      if (object != nullptr)
        CloseHandle(object);
    });
    while (!planted)
      Sleep(1);
    for (int round = 0; round < 3; ++round)
    {
      clear();
      write(settings(), "old\r\n");
      int first = 0, second = 0;
      overlapped = false;
      std::thread one([&] { first = save_as_read("one\r\n", "old\r\n"); });
      std::thread two([&] { second = save_as_read("two\r\n", "old\r\n"); });
      one.join();
      two.join();
      const std::string now = read(settings());
      const bool passed =
          (first == 0 && second == file_replacement::declined && now == "one\r\n") ||
          (second == 0 && first == file_replacement::declined && now == "two\r\n");
      failed += report(passed && !overlapped && names() == "Mirtavelonquis.ini ",
                       "two saves of the same values, one after the other", plant.name,
                       std::to_string(first) + " and " + std::to_string(second) +
                           (overlapped ? ", checked at once" : "") + ", the file " +
                           now.substr(0, 3) + ", the folder " + names());
    }
    done = true;
    planter.join();
  }
  return failed;
}

// What another program holds while a save waits, and how long the save
// takes.
int waits()
{
  struct Wait
  {
    const char* name;
    DWORD access, share;
    int held_ms;              // then the other program lets go; -1: to the end
    int stop_ms;              // then the dialog asks the save to stop; -1: never
    int error;                // the save's
    double at_least, at_most; // its length, in seconds
    bool checked;             // whether it got as far as the check while the file was held
  };
  const Wait cases[] = {
      {"a writer without write sharing", GENERIC_WRITE, FILE_SHARE_READ, -1, -1, EBUSY,
       file_replacement::most_wait_ms / 1000.0 - 0.1, file_replacement::most_wait_ms / 1000.0 + 1.5,
       false},
      {"a reader with every sharing, for a second", GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 1000, -1, 0, 0, 3, true},
      {"a writer, and the stop asked", GENERIC_WRITE, FILE_SHARE_READ, -1, 300,
       file_replacement::stopped, 0.3, 0.4, false},
  };
  int failed = 0;
  for (const Wait& c : cases)
  {
    clear();
    write(settings(), "old\r\n");
    const HANDLE other =
        CreateFileW(settings().c_str(), c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    std::atomic<bool> stop{false}, checked_while_held{false};
    const Clock::time_point start = Clock::now();
    std::thread stopper([&] {
      if (c.stop_ms < 0)
        return;
      Sleep(static_cast<DWORD>(c.stop_ms));
      stop = true;
    });
    std::atomic<bool> held_now{true};
    std::thread holder([&] {
      if (c.held_ms >= 0)
      {
        Sleep(static_cast<DWORD>(c.held_ms));
        held_now = false;
        CloseHandle(other);
      }
    });
    file_replacement::Request request;
    request.bytes = "new\r\n";
    request.most_held = 4096;
    request.stop = &stop;
    request.check = [&](const file_replacement::Held& held) {
      if (held_now)
        checked_while_held = true;
      return held.bytes == "old\r\n";
    };
    file_replacement::Held held;
    const int error = file_replacement::replace(narrow(settings()).c_str(), request, held);
    const double took = seconds_since(start);
    stopper.join();
    holder.join();
    if (c.held_ms < 0)
      CloseHandle(other);
    const std::string now = read(settings());
    const bool passed = other != INVALID_HANDLE_VALUE && error == c.error && took >= c.at_least &&
                        took <= c.at_most && checked_while_held == c.checked &&
                        now == (error == 0 ? "new\r\n" : "old\r\n") &&
                        names() == "Mirtavelonquis.ini ";
    char seen[200];
    std::snprintf(seen, sizeof seen, "error %d after %.3f s, checked while held: %s, the file %s",
                  error, took, checked_while_held ? "yes" : "no", now.substr(0, 3).c_str());
    failed += report(passed, "a save while another program holds the file", c.name, seen);
  }
  return failed;
}

// Another program opening the save's new file while it exists, and keeping
// it open past the save: nothing of the save stays beside the file.
int held_new_file()
{
  struct Hold
  {
    const char* name;
    bool file_before;
    bool check_says;
  };
  const Hold cases[] = {
      {"no file before", false, true},
      {"no file before, declined", false, false},
      {"a file before", true, true},
      {"a file before, declined", true, false},
  };
  int failed = 0;
  for (const Hold& c : cases)
  {
    clear();
    if (c.file_before)
      write(settings(), "old\r\n");
    std::vector<HANDLE> held_open;
    file_replacement::Request request;
    request.bytes = "new\r\n";
    request.most_held = 4096;
    // Asked once the new file is on the disk: the other program opens
    // every name beside the settings file that it can.
    request.check = [&](const file_replacement::Held&) {
      WIN32_FIND_DATAW found;
      const HANDLE search = FindFirstFileW((settings() + L".*").c_str(), &found);
      if (search != INVALID_HANDLE_VALUE)
      {
        do
          if (std::wstring(found.cFileName) != L"Mirtavelonquis.ini")
            held_open.push_back(CreateFileW((folder + L"\\" + found.cFileName).c_str(),
                                            GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
        while (FindNextFileW(search, &found));
        FindClose(search);
      }
      return c.check_says;
    };
    file_replacement::Held held;
    const int error = file_replacement::replace(narrow(settings()).c_str(), request, held);
    const std::string left = names(), now = read(settings());
    for (const HANDLE handle : held_open)
      if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    const std::string before = c.file_before ? "old\r\n" : "(none)";
    const bool passed = error == (c.check_says ? 0 : file_replacement::declined) &&
                        held.present == c.file_before &&
                        now == (c.check_says ? "new\r\n" : before) &&
                        left == (c.check_says || c.file_before ? "Mirtavelonquis.ini " : "");
    failed += report(passed, "a held new file", c.name,
                     "error " + std::to_string(error) + ", the folder " + left);
  }
  return failed;
}

// The name moved to another file between the lock and the check: the save
// starts again and checks the file now there.
int moved_name()
{
  clear();
  write(settings(), "old\r\n");
  std::vector<std::string> seen;
  file_replacement::Request request;
  request.bytes = "new\r\n";
  request.most_held = 4096;
  request.check = [&](const file_replacement::Held& held) {
    seen.push_back(held.bytes);
    if (seen.size() == 1)
    {
      // Another program moves the file away, a rename that the save's
      // sharing allows, and writes another in its place.
      MoveFileW(settings().c_str(), (settings() + L".away").c_str());
      write(settings(), "other\r\n");
    }
    return held.bytes == "old\r\n";
  };
  file_replacement::Held held;
  const int error = file_replacement::replace(narrow(settings()).c_str(), request, held);
  const std::string away = read(settings() + L".away");
  DeleteFileW((settings() + L".away").c_str());
  const bool passed = error == file_replacement::declined && seen.size() == 2 &&
                      away == "old\r\n" && seen[1] == "other\r\n" &&
                      read(settings()) == "other\r\n" && names() == "Mirtavelonquis.ini ";
  return report(passed, "a name moved before the replacement", "the other program's file",
                "error " + std::to_string(error) + ", checked " + std::to_string(seen.size()) +
                    " times, the folder " + names());
}
} // namespace

int main()
{
  wchar_t temporary[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, temporary);
  if (length == 0)
    return 100;
  folder = std::wstring(temporary, length) + L"file-replacement-windows-test";
  CreateDirectoryW(folder.c_str(), nullptr);
  const int failed = planted_objects() + waits() + held_new_file() + moved_name();
  clear();
  RemoveDirectoryW(folder.c_str());
  return failed;
}
