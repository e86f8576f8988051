#ifndef MIRTAVELONQUIS_REPLACE_STEPS_WINDOWS_H
#define MIRTAVELONQUIS_REPLACE_STEPS_WINDOWS_H

#include <string>
#include <windows.h>

// The last steps of a replacement on Windows, once the new file is written
// beside the target under a name of our temporary pattern: putting it under
// the target's name, and taking away what earlier saves left behind. Apart
// from file_replacement_windows.cpp so that a test can hand in a stand-in
// for ReplaceFileW that fails as Windows documents it.
namespace file_replacement::windows
{
// The system's words for a Windows error, as an errno value.
int error_number_of(DWORD error);

using ReplaceFileFunction = BOOL(WINAPI*)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup,
                                          DWORD flags, LPVOID, LPVOID);

// Puts made in the place of the existing file at target through
// replace_file, which keeps the old file's security, attributes and
// streams. Returns 0, or the error; whatever the failure, one copy remains
// under target's name, or new_file_aside says the new bytes are at made.
int replace_existing(const std::wstring& target, const std::wstring& made,
                     ReplaceFileFunction replace_file);

// Whether ReplaceFileW is one step on this system: Wine's moves the old
// file away, deletes it and moves the new one in, so that a kill between
// leaves no file at all under the target's name.
bool replace_file_is_one_step();

// Puts made in the place of the existing file at target with a single
// rename; what the old file had of its own is lost but for the attributes,
// which made has already.
int rename_over(const std::wstring& target, const std::wstring& made);

// Puts made at target, where nothing is, never over anything made there
// meanwhile, nor over a link that leads nowhere.
int create_at(const std::wstring& target, const std::wstring& made);

// The name of a new file beside target, of the one pattern leftovers are
// known by: target's name, a dot and eight lower-case hexadecimal digits.
std::wstring temporary_name(const std::wstring& target, unsigned random);

// Deletes the files of that pattern beside target that no process holds
// open (a saver at work holds its own open without sharing its deletion),
// while target itself is there: until then, one may be the only copy.
void remove_leftovers(const std::wstring& target);
} // namespace file_replacement::windows

#endif
