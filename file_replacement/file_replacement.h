#ifndef MIRTAVELONQUIS_FILE_REPLACEMENT_H
#define MIRTAVELONQUIS_FILE_REPLACEMENT_H

#include <cstddef>
#include <functional>
#include <string>

// Opening and replacing one file whose folder others may write in. A
// symbolic link on the way is followed only when root or the running user
// owns it, and a replacement touches that one file and nothing else: the
// file holds its old bytes or its new ones, never anything between, and
// keeps what was set on it (owner and group where the saver may give them,
// permission bits, ACL and other extended attributes; on Windows its
// security, attributes and alternate streams).
namespace file_replacement
{
// Errors of our own, beside errno values (all negative).
constexpr int foreign_link = -1;     // a link on the way belongs to somebody else
constexpr int shared_link = -2;      // a link on the way has more than one name
constexpr int immutable_file = -3;   // the file is immutable or append-only
constexpr int not_regular_file = -4; // the path leads to a folder, a FIFO, a device
constexpr int read_only_file = -5;   // Windows' read-only attribute is set
constexpr int marked_folder = -6;    // the folder is immutable or append-only
constexpr int too_large = -7;        // too large a file to keep aside while rewriting it
constexpr int damaged_file = -8; // a rewrite in place failed, and so did putting the old bytes back
constexpr int stray_name = -9;   // a failed save could not take its new file's name away
constexpr int new_file_aside = -10; // Windows took the old file away; the new one kept its own name
constexpr int shared_file = -11;    // the file has another name, which may be somebody else's
constexpr int changed_since_read = -12; // the file no longer holds what the caller read of it

// The most of an old file that is kept aside while it is rewritten in place.
constexpr std::size_t most_kept = 1024 * 1024;

// A descriptor of the regular file at path, open for reading, or -1 with
// error set (ENOENT when nothing is there).
int open_for_reading(const char* path, int& error);
// Up to capacity bytes: the count, 0 at the end of the file, or -1 with
// error set.
long read_some(int fd, char* into, std::size_t capacity, int& error);
void close_file(int fd);

// Asked at the last moment before the file is replaced, under the lock
// that keeps our other saves of it out: whether the file still holds what
// the caller read of it.
using StillAsRead = std::function<bool()>;

// Replaces the file at path with bytes. Returns 0, or the error that
// stopped it; the old bytes then stay, but for damaged_file, where the file
// may hold some of each, and new_file_aside, where only the new bytes are
// left, beside the file. Nothing is written where still_as_read, if given,
// answers no: changed_since_read.
int replace(const char* path, const std::string& bytes, const StillAsRead& still_as_read = {});
// Whether a replacement that failed so may have left the file without its
// old bytes.
constexpr bool may_have_changed(int error)
{
  return error == damaged_file || error == new_file_aside;
}

// The words for an error of these operations.
std::string reason(int error);
// The system's own words for an errno value, in each platform's source.
std::string system_reason(int error);
} // namespace file_replacement

#endif
