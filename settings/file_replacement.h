#ifndef MIRTAVELONQUIS_FILE_REPLACEMENT_H
#define MIRTAVELONQUIS_FILE_REPLACEMENT_H

#include <cstddef>
#include <string>

// Opening and replacing one file whose folder others may write in. A
// symbolic link on the way is followed only when root or the running user
// owns it, and a replacement touches that one file and nothing else: the
// file holds its old bytes or its new ones, never anything between.
namespace file_replacement
{
// The error of a link on the way that belongs to somebody else.
constexpr int foreign_link = -1;
// The error of a file marked read-only (Windows' attribute), which no
// administrator's rights override.
constexpr int read_only_file = -2;

// A descriptor of the regular file at path, open for reading, or -1.
int open_for_reading(const char* path);
// Up to capacity bytes; 0 at the end of the file and on an error.
std::size_t read_some(int fd, char* into, std::size_t capacity);
void close_file(int fd);

// Replaces the file at path with bytes, keeping its permission bits and,
// where the caller may, its owner (on Windows: its security, attributes
// and streams). Returns 0, or the error that stopped it (an errno value,
// foreign_link or read_only_file); the old bytes then stay.
int replace(const char* path, const std::string& bytes);

// The words for an error of replace.
std::string reason(int error);
} // namespace file_replacement

#endif
