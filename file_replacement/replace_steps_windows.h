#ifndef MIRTAVELONQUIS_REPLACE_STEPS_WINDOWS_H
#define MIRTAVELONQUIS_REPLACE_STEPS_WINDOWS_H

#include <string>
#include <windows.h>

// The new file of a replacement on Windows, and the last steps that put it
// under the target's name. Apart from file_replacement_windows.cpp so that
// a test can hand in a stand-in for ReplaceFileW that fails as Windows
// documents it.
namespace file_replacement::windows
{
// The system's words for a Windows error, as an errno value.
int error_number_of(DWORD error);

// The new file beside the target, open for as long as the save runs. It is
// marked for deletion from the moment it exists, so that the system takes
// it away when the save dies or fails; the mark is cleared only at the
// step that gives it the target's name, or where it must stay. Nothing
// here ever deletes or writes a file by its name: a name in a folder
// others may write in could meanwhile be anybody's.
struct NewFile
{
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring name;
  // Whether the mark can be taken off: a mark made with the file itself
  // (FILE_FLAG_DELETE_ON_CLOSE, no moment unmarked) stays to the end, and
  // only a step that gives the file another name by another handle keeps
  // it, as Wine does, deleting a file by the name its handle opened.
  bool unmarkable = true;
};

// Makes the new file under a name nothing held before (target's name, a
// dot and eight lower-case hexadecimal digits) and writes bytes to the
// disk through it; marked with the file itself unless unmarkable. share is
// what others may open it for: only what the step that names it needs, so
// that no other program can hold it open and keep its name after the
// save. Returns 0, or the error; nothing is left then.
int write_new_file(const std::wstring& target, const std::string& bytes, NewFile& made,
                   bool unmarkable, DWORD share);
// Closes it: still marked, it is gone.
void close_new_file(NewFile& made);

using ReplaceFileFunction = BOOL(WINAPI*)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup,
                                          DWORD flags, LPVOID, LPVOID);

// Puts made (unmarkable) in the place of the existing file at target
// through replace_file, which keeps the old file's security, attributes and
// streams. Returns 0, or the error; whatever the failure, one copy remains
// under target's name, or new_file_aside says the new bytes stay at made.
int replace_existing(const std::wstring& target, NewFile& made, ReplaceFileFunction replace_file);

// Whether ReplaceFileW is one step on this system: Wine's moves the old
// file away, deletes it and moves the new one in, so that a kill between
// leaves no file at all under the target's name.
bool replace_file_is_one_step();

// Wine's way: puts made in the place of the existing file at target with a
// single rename; what the old file had of its own is lost but for the
// attributes, which made has already.
int rename_over(const std::wstring& target, NewFile& made);

// What others may open the new file for: ReplaceFileW opens it by name to
// read and move it, Wine's rename to move it; create_at needs nobody.
constexpr DWORD replace_file_share = FILE_SHARE_READ | FILE_SHARE_DELETE;
constexpr DWORD rename_share = FILE_SHARE_DELETE;
constexpr DWORD create_share = 0;

// Puts made at target, where nothing is, never over anything made there
// meanwhile, nor over a link that leads nowhere. A second name given by
// made's own handle: the mark then takes away only the new file's own name,
// which nobody else can have open (create_share). EEXIST when a file has
// taken the name meanwhile.
int create_at(const std::wstring& target, NewFile& made);
} // namespace file_replacement::windows

#endif
