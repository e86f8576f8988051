#ifndef MIRTAVELONQUIS_FILE_REPLACEMENT_H
#define MIRTAVELONQUIS_FILE_REPLACEMENT_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

// Opening and replacing one file whose folder others may write in. A
// symbolic link on the way is followed only when root or the running user
// owns it, and a replacement touches that one file and nothing else (but,
// on Linux, the lock it makes beside it once): the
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
constexpr int declined = -12;       // the caller's check of the held file said no: nothing written
constexpr int stopped = -13;        // the caller asked the save to stop while it waited
constexpr int unsafe_lock = -14;    // the lock beside the file lets others in than its writers
constexpr int rights_kept_changing = -15; // the file's rights changed at every try

// The most of an old file that is kept aside while it is rewritten in place.
constexpr std::size_t most_kept = 1024 * 1024;

// The longest a save waits, for the lock and for the file's rights to hold
// still together, before it gives up with the reason.
constexpr int most_wait_ms = 5000;

// A descriptor of the regular file at path, open for reading, or -1 with
// error set (ENOENT when nothing is there).
int open_for_reading(const char* path, int& error);
// Up to most bytes of the regular file at path, never while a save of ours
// rewrites it: 0, or the error (ENOENT when nothing is there, EBUSY while
// a save holds it, with nothing read); after a read error, bytes hold what
// came before it. It never waits: a caller on a main loop tries again.
int read_file(const char* path, std::size_t most, std::string& bytes);

// What the file held once the save had it to itself, read through the
// save's own descriptor (or handle), never through the path again.
struct Held
{
  // Whether the save got as far as looking at the file.
  bool looked = false;
  // Whether there was a file at all.
  bool present = false;
  // Why its bytes could not be read (a saver who may write but not read
  // it), or 0.
  int error = 0;
  // Its first bytes, at most Request::most_held of them.
  std::string bytes;
};

// Whether the held file is still what the caller read of it: asked once
// the new bytes are on the disk, just before they take the file's place.
using Check = std::function<bool(const Held&)>;

struct Request
{
  std::string bytes;
  // How much of the held file to read for the check and the caller.
  std::size_t most_held = 0;
  // None: the bytes are written whatever the file holds.
  Check check;
  // Set from another thread, the save stops waiting and writes nothing.
  const std::atomic<bool>* stop = nullptr;
};

// Replaces the file at path with request.bytes. Returns 0, or the error
// that stopped it; the old bytes then stay, but for damaged_file, where the
// file may hold some of each, and new_file_aside, where only the new bytes
// are left, beside the file. Our saves of one file come one after the
// other, under a lock that only those who may write the file can take; a
// first save names its file only where none has appeared meanwhile.
// held tells what the file held when the save had it (present false when
// the save never got that far).
int replace(const char* path, const Request& request, Held& held);
// The same with no check, for a caller that has nothing to compare.
inline int replace(const char* path, const std::string& bytes)
{
  Request request;
  request.bytes = bytes;
  Held held;
  return replace(path, request, held);
}

// Whether a replacement that failed so may have left the file without its
// old bytes.
constexpr bool may_have_changed(int error)
{
  return error == damaged_file || error == new_file_aside;
}

// The system's own words for an errno value, in each platform's source.
std::string system_reason(int error);
} // namespace file_replacement

#endif
