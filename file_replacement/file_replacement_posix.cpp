// Opening and replacing the file on POSIX systems: the walk, then the new
// file renamed over the old one, or the old one rewritten in place.
#include "file_replacement_private.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace file_replacement
{
namespace
{
int open_regular(const Place& place, int& error)
{
  if (!place.entry)
  {
    error = ENOENT;
    return -1;
  }
  if (!S_ISREG(place.info.st_mode))
  {
    error = S_ISDIR(place.info.st_mode) ? EISDIR : not_regular_file;
    return -1;
  }
  // Non-blocking, so that a FIFO swapped in meanwhile cannot hang the start.
  const int fd = ::openat(place.folder.get(), place.name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
  {
    error = errno;
    return -1;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
  {
    error = not_regular_file;
    ::close(fd);
    return -1;
  }
  return fd;
}
} // namespace

int open_for_reading(const char* path, int& error)
{
  Place place;
  if ((error = locate(path, place)) != 0)
    return -1;
  return open_regular(place, error);
}

int read_file(const char* path, std::size_t most, std::string& bytes)
{
  bytes.clear();
  Place place;
  if (const int error = locate(path, place))
    return error;
  // Opened first, so that a missing file is told as missing; read under
  // the lock, so that it never meets a rewrite halfway.
  int error = 0;
  const Fd fd(open_regular(place, error));
  if (!fd)
    return error;
  Fd lock;
  if (const int busy = hold_off_saves(place, lock))
    return busy;
  bytes.resize(most);
  std::size_t done = 0;
  while (done < most)
  {
    const ssize_t count = ::pread(fd.get(), &bytes[done], most - done, static_cast<off_t>(done));
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0)
      error = errno;
    if (count <= 0)
      break;
    done += static_cast<std::size_t>(count);
  }
  bytes.resize(done);
  return error;
}

namespace
{
// The old file, for writing and where the saver may for reading too, so
// that its bytes can be kept aside for a rewrite in place.
int open_old(const Place& place, Fd& old)
{
  constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int folder = place.folder.get();
  old.reset(::openat(folder, place.name.c_str(), O_RDWR | flags));
  if (!old && errno == EACCES)
    old.reset(::openat(folder, place.name.c_str(), O_WRONLY | flags));
  if (old)
    return 0;
  const int error = errno;
  return error == EPERM && is_immutable(place.entry.get()) ? immutable_file : error;
}

// The new file, filled and given what the old one had, then named; a
// named file after all where there is no /proc to name it through.
int make_new(const Place& place, const std::string& bytes, int old, const struct stat& was,
             bool root, mode_t mode, Fd& fresh, std::string& temporary)
{
  // A file made where none was, in a folder whose default ACL says what
  // new files get, is made as any program's: the ACL narrows 0666.
  const mode_t made = old < 0 && mode == 0 ? 0666 : 0600;
  if (const int error = open_new(place, made, fresh, temporary))
    return error;
  int error = fill(fresh.get(), bytes, old, was, root, mode);
  if (error == 0 && temporary.empty())
  {
    error = name_new(place, fresh.get(), temporary);
    if (error == ENOENT)
    {
      error = create_named(place, made, fresh, temporary);
      if (error == 0)
        error = fill(fresh.get(), bytes, old, was, root, mode);
    }
  }
  if (error == 0 && ::close(fresh.release()) != 0 && errno != EINTR)
    error = errno;
  return error;
}
} // namespace

namespace
{
// Whether the file's name still leads to the file that was opened: a save
// that held the lock before may have renamed a new file in meanwhile, and
// another program may do so at any moment.
bool still_named(const Place& place, const struct stat& was)
{
  struct stat now;
  return ::fstatat(place.folder.get(), place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         now.st_dev == was.st_dev && now.st_ino == was.st_ino;
}

bool rights_changed(int old, const struct stat& was)
{
  struct stat now;
  return ::fstat(old, &now) != 0 || now.st_ctim.tv_sec != was.st_ctim.tv_sec ||
         now.st_ctim.tv_nsec != was.st_ctim.tv_nsec;
}

// The old file's first bytes, through the descriptor the save holds; a
// saver who may only write it cannot read them.
void read_held(int old, std::size_t most, Held& held)
{
  held.present = true;
  if ((::fcntl(old, F_GETFL) & O_ACCMODE) == O_WRONLY)
  {
    held.error = EACCES;
    return;
  }
  held.bytes.resize(most);
  std::size_t done = 0;
  while (done < most)
  {
    const ssize_t count = ::pread(old, &held.bytes[done], most - done, static_cast<off_t>(done));
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0)
    {
      held.error = errno;
      break;
    }
    if (count == 0)
      break;
    done += static_cast<std::size_t>(count);
  }
  held.bytes.resize(done);
}

// The last look before the file is touched: what it holds, as the caller
// read it, and still under its name. old is -1 where there was no file.
int last_look(const Place& place, int old, const struct stat& was, const Request& request,
              Held& held)
{
  held = Held{};
  held.looked = true;
  if (old >= 0)
    read_held(old, request.most_held, held);
  if (request.check && !request.check(held))
    return declined;
  if (old >= 0 && !still_named(place, was))
    return name_moved;
  return 0;
}

// The old file written in place, never through a second name: that one
// may be somebody else's file, which the saver happens to be able to write.
int in_place(const Place& place, int old, const struct stat& was, const Request& request,
             Held& held)
{
  if (was.st_nlink > 1)
    return shared_file;
  if (const int error = last_look(place, old, was, request, held))
    return error;
  return rewrite_in_place(old, request.bytes);
}

// Names the new file where none is: a file that appeared meanwhile keeps
// its name. A file system without the flag links it instead, which fails
// the same way.
int name_first(const Place& place, const std::string& temporary)
{
  const int folder = place.folder.get();
  if (::renameat2(folder, temporary.c_str(), folder, place.name.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  if (::linkat(folder, temporary.c_str(), folder, place.name.c_str(), 0) != 0)
    return errno;
  return ::unlinkat(folder, temporary.c_str(), 0) == 0 ? 0 : stray_name;
}

// The rename only where the new file can carry everything the old one had
// and the folder lets it; otherwise, where the saver may write the file,
// the file itself is rewritten. Our saves of one file come one after the
// other, under the lock beside it.
int replace_once(const char* path, const Request& request, Held& held, Wait& wait)
{
  Place place;
  if (const int error = locate(path, place))
    return error;
  const int folder = place.folder.get();
  const bool root = ::geteuid() == 0;
  if (place.entry && !S_ISREG(place.info.st_mode))
    return S_ISDIR(place.info.st_mode) ? EISDIR : not_regular_file;
  const mode_t mode = new_file_mode(folder);

  // The rename needs only the folder's rights: a file this user may not
  // write is refused here, by opening it for writing, before any lock is
  // made; the descriptor also gives the attributes the new file takes.
  Fd old;
  struct stat was = {};
  if (place.entry)
  {
    if (const int error = open_old(place, old))
      return error;
    if (::fstat(old.get(), &was) != 0)
      return errno;
    if (!S_ISREG(was.st_mode))
      return not_regular_file;
    place.info = was;
    // Refused before any lock is made where only the file itself could
    // be written.
    if (was.st_nlink > 1 && !root && (was.st_uid != ::geteuid() || is_immutable(folder)))
      return shared_file;
  }
  Fd lock;
  if (const int error = take_lock(place, old.get(), mode, wait, lock))
    return error;
  if (old && !still_named(place, was))
    return name_moved;
  // A name given in an append-only or immutable folder could never be
  // taken away again.
  if (is_immutable(folder))
    return old ? in_place(place, old.get(), was, request, held) : marked_folder;
  // The rename would give another user's file to this saver, and the
  // owner might lose what the owner bits gave them: it stays theirs.
  if (old && !root && was.st_uid != ::geteuid())
    return in_place(place, old.get(), was, request, held);
  const auto in_place_instead = [&](int error) {
    return old && (error == cannot_keep || (!root && (error == EACCES || error == EPERM)));
  };

  Fd fresh;
  std::string temporary;
  int error = make_new(place, request.bytes, old.get(), was, root, mode, fresh, temporary);
  // The old file's rights, set anew while they were copied (its ctime
  // moved), are copied again: a denial the administrator just set stays.
  if (error == 0 && old && rights_changed(old.get(), was))
    error = rights_moved;
  // Last, once the new bytes are on the disk: the check, then at once the
  // rename, with nothing slow between.
  if (error == 0)
    error = last_look(place, old.get(), was, request, held);
  if (error == 0 && old && ::renameat(folder, temporary.c_str(), folder, place.name.c_str()) != 0)
    error = errno;
  else if (error == 0 && !old)
  {
    error = name_first(place, temporary);
    // The caller read no file; one has appeared since.
    if (error == EEXIST)
      error = request.check ? declined : name_moved;
  }
  if (error != 0)
  {
    fresh.reset();
    if (error != stray_name && !temporary.empty() && ::unlinkat(folder, temporary.c_str(), 0) != 0)
      return stray_name;
    // A folder whose sticky bit keeps others' files, or a new file that
    // could not be given the old one's group or attributes: the file
    // itself may still be the saver's to write.
    return in_place_instead(error) ? in_place(place, old.get(), was, request, held) : error;
  }
  // The new bytes are in place now; a failed flush of the folder cannot
  // bring the old ones back, so it is not reported.
  flush_folder(place);
  return 0;
}
} // namespace

int replace(const char* path, const Request& request, Held& held)
{
  // Each save that held the lock first may rename a new file in, and an
  // administrator may set the file's rights while they are copied: the
  // name is followed afresh, with a pause between tries, all within the
  // one bound of the save's waits.
  Wait wait(request.stop);
  for (;;)
  {
    held = Held{};
    const int error = replace_once(path, request, held, wait);
    if (error != name_moved && error != rights_moved)
      return error;
    if (const int over = wait.pause(error == rights_moved ? 20 : 1))
    {
      if (over == stopped)
        return stopped;
      return error == rights_moved ? rights_kept_changing : EBUSY;
    }
  }
}

namespace
{
// strerror_r comes in a GNU and a POSIX flavour; either way, the words.
[[maybe_unused]] const char* chosen(const char* result, const char*) { return result; }
[[maybe_unused]] const char* chosen(int, const char* buffer) { return buffer; }
} // namespace

std::string system_reason(int error)
{
  char buffer[256] = "";
  return chosen(::strerror_r(error, buffer, sizeof buffer), buffer);
}
} // namespace file_replacement
