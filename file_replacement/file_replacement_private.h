#ifndef MIRTAVELONQUIS_FILE_REPLACEMENT_PRIVATE_H
#define MIRTAVELONQUIS_FILE_REPLACEMENT_PRIVATE_H

// What the POSIX sources of the replacement share, from the bottom up: the
// walk to the file, what is set on a file, the new file, the in-place
// write. Each function goes from descriptor to descriptor and returns 0 or
// the error that stopped it (an errno value, or one of the header's own).
#include "file_replacement.h"

#include <atomic>
#include <chrono>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace file_replacement
{
// The new file cannot carry everything the old one had.
constexpr int cannot_keep = -100;
// The save starts over: the name led elsewhere once the lock was held, or
// the old file's rights changed while they were copied.
constexpr int name_moved = -101;
constexpr int rights_moved = -102;

// The one bound on a save's waits, for the lock and between its tries.
class Wait
{
public:
  explicit Wait(const std::atomic<bool>* stop);
  // Sleeps up to milliseconds: 0 to go on, stopped, or ETIME once the
  // bound is reached.
  int pause(int milliseconds);

private:
  const std::atomic<bool>* stop;
  std::chrono::steady_clock::time_point until;
};

// Owns one descriptor.
class Fd
{
public:
  explicit Fd(int fd = -1) : fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset(int other = -1)
  {
    if (fd >= 0)
      ::close(fd);
    fd = other;
  }
  int release()
  {
    const int kept = fd;
    fd = -1;
    return kept;
  }
  int get() const { return fd; }
  explicit operator bool() const { return fd >= 0; }

private:
  int fd;
};

// Where a path leads: the folder that holds the last name, and what that
// name holds, when it holds anything. Both are O_PATH descriptors, which
// need no right to read or list.
struct Place
{
  Fd folder;
  std::string name;
  Fd entry;
  struct stat info = {};
};

// The walk (walk_posix.cpp).
int locate(const char* path, Place& place);

// The lock beside the file (lock_posix.cpp), held while lock stays open;
// old is the file opened for writing, or -1 where there is none, and
// new_mode what a file made there would get.
int take_lock(const Place& place, int old, mode_t new_mode, Wait& wait, Fd& lock);
// Keeps saves of ours out while lock stays open, or EBUSY when one holds
// it now; nothing to keep out where the lock is missing or the reader may
// not open it.
int hold_off_saves(const Place& place, Fd& lock);
// Whether the lock's name still leads to the lock held.
bool lock_still_named(const Place& place, int lock);

// What is set on a file (attributes_posix.cpp).
bool is_immutable(int fd); // immutable or append-only, a file or a folder
int keep_what_was_set(int fd, int old, const struct stat& was, bool root);
mode_t new_file_mode(int folder);

// The new file beside the old one (new_file_posix.cpp).
int write_all(int fd, const std::string& bytes);
int open_new(const Place& place, mode_t mode, Fd& fresh, std::string& temporary);
int create_named(const Place& place, mode_t mode, Fd& fresh, std::string& temporary);
int name_new(const Place& place, int fd, std::string& temporary);
// old is -1 when there was no file; the new one then takes mode.
int fill(int fd, const std::string& bytes, int old, const struct stat& was, bool root, mode_t mode);
void flush_folder(const Place& place);

// The old file rewritten where it is (in_place_posix.cpp).
int rewrite_in_place(int fd, const std::string& bytes);
} // namespace file_replacement

#endif
