// What remains after each documented failure of ReplaceFileW, and the error
// it gives: a stand-in for the call leaves the files as Windows'
// documentation says that failure leaves them, then the replacement's own
// decision runs on them. Under Wine, in a folder of the test's own; the
// exit code is the count of cases that failed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "file_replacement.h"
#include "replace_steps_windows.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
std::wstring folder;
std::wstring target() { return folder + L"\\Mirtavelonquis.ini"; }
std::wstring old_elsewhere() { return folder + L"\\rf0001.tmp"; }

// How the stand-in fails, and whether the target's name is then taken by
// a folder, so that putting the new file there fails too.
DWORD failure = 0;
bool name_taken = false;

std::string read(const std::wstring& path)
{
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in)
    return "(none)";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write(const std::wstring& path, const char* bytes)
{
  std::ofstream(path.c_str(), std::ios::binary) << bytes;
}

BOOL WINAPI failing_replace(LPCWSTR replaced, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID)
{
  if (failure == ERROR_UNABLE_TO_MOVE_REPLACEMENT)
    DeleteFileW(replaced); // the old file is gone, the new one keeps its name
  else if (failure == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
    MoveFileW(replaced, old_elsewhere().c_str()); // the old one under another name
  if (name_taken && failure != ERROR_UNABLE_TO_REMOVE_REPLACED)
    CreateDirectoryW(replaced, nullptr);
  SetLastError(failure);
  return FALSE;
}

struct Case
{
  const char* name;
  DWORD failure;
  bool name_taken;
  int error;
  const char* settings; // what the settings name holds after
  const char* aside;    // what the new file's own name holds after
};

const Case cases[] = {
    // Nothing changed: the old file stays, the new one is taken away.
    {"1175", ERROR_UNABLE_TO_REMOVE_REPLACED, false, EACCES, "old", "(none)"},
    // The old file is gone: the new one, the only copy, takes its name.
    {"1176", ERROR_UNABLE_TO_MOVE_REPLACEMENT, false, 0, "new", "(none)"},
    {"1176, the name then taken", ERROR_UNABLE_TO_MOVE_REPLACEMENT, true,
     file_replacement::new_file_aside, "(none)", "new"},
    // The old one has another name: the new one takes the settings name.
    {"1177", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, false, 0, "new", "(none)"},
    {"1177, the name then taken", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true,
     file_replacement::new_file_aside, "(none)", "new"},
    // Any other failure: as 1175.
    {"a sharing violation", ERROR_SHARING_VIOLATION, false, EBUSY, "old", "(none)"},
};

int run(const Case& c)
{
  RemoveDirectoryW(target().c_str());
  DeleteFileW(target().c_str());
  DeleteFileW(old_elsewhere().c_str());
  write(target(), "old");
  file_replacement::windows::NewFile made;
  if (file_replacement::windows::write_new_file(target(), "new", made, true,
                                                file_replacement::windows::replace_file_share) != 0)
  {
    std::printf("FAILED: %s; no new file\n", c.name);
    return 1;
  }
  failure = c.failure;
  name_taken = c.name_taken;
  const int error = file_replacement::windows::replace_existing(target(), made, failing_replace);
  // What the save leaves once it has let go of its new file.
  file_replacement::windows::close_new_file(made);
  const std::string settings = read(target()), aside = read(made.name);
  DeleteFileW(made.name.c_str());
  const bool passed = error == c.error && settings == c.settings && aside == c.aside;
  std::printf("%s: %s; error %d, settings name %s, new file's name %s\n", passed ? "ok" : "FAILED",
              c.name, error, settings.c_str(), aside.c_str());
  return passed ? 0 : 1;
}
} // namespace

int main()
{
  wchar_t temporary[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, temporary);
  if (length == 0)
    return 100;
  folder = std::wstring(temporary, length) + L"replace-failure-test";
  CreateDirectoryW(folder.c_str(), nullptr);
  int failed = 0;
  for (const Case& c : cases)
    failed += run(c);
  // A save of ours: the new file, and later the folder taking the name, go.
  RemoveDirectoryW(target().c_str());
  DeleteFileW(target().c_str());
  DeleteFileW(old_elsewhere().c_str());
  RemoveDirectoryW(folder.c_str());
  return failed;
}
