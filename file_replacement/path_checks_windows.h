#ifndef MIRTAVELONQUIS_PATH_CHECKS_WINDOWS_H
#define MIRTAVELONQUIS_PATH_CHECKS_WINDOWS_H

#include <string>
#include <windows.h>

// The path to the file on Windows, looked at before a byte is written.
namespace file_replacement::windows
{
// The path in Windows' own characters; empty when it is no UTF-8.
std::wstring wide(const char* path);
// The links on the way to target's folder (junctions, symbolic links) are
// followed only when root's equal made them: 0, or foreign_link.
int check_links_above(const std::wstring& target);
// Whether the open file is a regular file of our own name, and not
// read-only: anything else is refused before a byte is written.
int inspect(HANDLE file, const std::wstring& target, DWORD& attributes);
// The file at target opened afresh, only to look at it, as itself and never
// through a link; INVALID_HANDLE_VALUE with the system's error.
HANDLE look_at(const std::wstring& target);
// What is at target now: a regular file of our own name (exists), or
// nothing.
int check_target(const std::wstring& target, bool& exists);
} // namespace file_replacement::windows

#endif
