// The lock that orders our saves of one file. A read lock on the file
// itself would let anybody who may read it hold every save back, so the
// lock is a file of its own beside it, `.NAME.lock`, that only those who
// may write the file can open at all, as the shadow suite's
// /etc/.pwd.lock is root's alone. It is made once and never removed: a
// lock file taken away while held would let two saves in at once.
#include "file_replacement_private.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/xattr.h>
#include <thread>

namespace file_replacement
{
Wait::Wait(const std::atomic<bool>* stop)
    : stop(stop), until(std::chrono::steady_clock::now() + std::chrono::milliseconds(most_wait_ms))
{
}

// A save runs on the dialog's save thread or in the helper, never on a
// main loop: sleeping here holds no window back.
int Wait::pause(int milliseconds)
{
  if (stop != nullptr && stop->load())
    return stopped;
  const auto now = std::chrono::steady_clock::now();
  if (now >= until)
    return ETIME;
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
      std::chrono::milliseconds(milliseconds), until - now));
  return stop != nullptr && stop->load() ? stopped : 0;
}

namespace
{
std::string lock_name(const Place& place) { return "." + place.name + ".lock"; }

// Read and write for each class of users that may write the file: the
// lock's group only where it is the file's.
mode_t writers_of(mode_t file_mode, bool same_group)
{
  mode_t mode = S_IRUSR | S_IWUSR;
  if ((file_mode & S_IWGRP) && same_group)
    mode |= S_IRGRP | S_IWGRP;
  if (file_mode & S_IWOTH)
    mode |= S_IROTH | S_IWOTH;
  return mode;
}

constexpr const char* acl_name = "system.posix_acl_access";

// An access ACL's bytes (a version, then entries of a tag, a permission
// and an id), empty when the file has none.
std::string acl_of(int fd)
{
  char buffer[4096];
  const ssize_t length = ::fgetxattr(fd, acl_name, buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// The file's ACL with each entry's permission read and write where it lets
// write, none otherwise; the lock's owner keeps both.
std::string writers_acl(const std::string& acl)
{
  constexpr std::size_t header = 4;
  constexpr std::size_t entry = 8;
  constexpr unsigned user_obj = 0x01;
  std::string lock = acl;
  for (std::size_t at = header; at + entry <= lock.size(); at += entry)
  {
    const unsigned tag = static_cast<unsigned char>(lock[at]) |
                         static_cast<unsigned>(static_cast<unsigned char>(lock[at + 1])) << 8;
    const bool writes = (static_cast<unsigned char>(lock[at + 2]) & 02) != 0;
    lock[at + 2] = static_cast<char>(tag == user_obj || writes ? 06 : 0);
    lock[at + 3] = 0;
  }
  return lock;
}

// The lock as its owner (or root) sets it: the file's group, the writers'
// bits, and where the file has an ACL, its writers' entries alone. A lock
// that is not ours is only looked at.
int check_rights(int lock, const struct stat& info, const Place& place, int old, mode_t file_mode,
                 gid_t file_group)
{
  const bool has_file = static_cast<bool>(place.entry);
  const uid_t me = ::geteuid();
  // Only a lock of ours, or root's of the file's owner: a planted one is
  // only looked at, never changed.
  const bool may_set = info.st_uid == me ||
                       (me == 0 && (!has_file || info.st_uid == place.info.st_uid));
  const std::string wanted_acl = old >= 0 ? writers_acl(acl_of(old)) : std::string();
  struct stat now = info;
  if (may_set)
  {
    // Root gives the lock to the file's owner, whose rights it mirrors.
    const uid_t owner = me == 0 && has_file ? place.info.st_uid : static_cast<uid_t>(-1);
    if ((now.st_gid != file_group || (owner != static_cast<uid_t>(-1) && now.st_uid != owner)) &&
        ::fchown(lock, owner, file_group) == 0)
    {
      now.st_gid = file_group;
      if (owner != static_cast<uid_t>(-1))
        now.st_uid = owner;
    }
    const mode_t wanted = writers_of(file_mode, now.st_gid == file_group);
    if ((now.st_mode & 07777) != wanted && ::fchmod(lock, wanted) == 0)
      now.st_mode = (now.st_mode & ~07777) | wanted;
    if (acl_of(lock) != wanted_acl)
    {
      if (wanted_acl.empty())
        ::fremovexattr(lock, acl_name);
      else
        ::fsetxattr(lock, acl_name, wanted_acl.data(), wanted_acl.size(), 0);
    }
  }
  const std::string acl = acl_of(lock);
  if (acl != wanted_acl)
    return unsafe_lock;
  if (acl.empty() && (now.st_mode & 07777 & ~writers_of(file_mode, now.st_gid == file_group)) != 0)
    return unsafe_lock;
  // Where others may make files but not take them away, a lock somebody
  // else made is theirs to open whenever they like.
  struct stat folder;
  if (::fstat(place.folder.get(), &folder) != 0)
    return errno;
  if ((folder.st_mode & S_ISVTX) && info.st_uid != 0 && info.st_uid != me &&
      !(has_file && info.st_uid == place.info.st_uid))
    return unsafe_lock;
  return 0;
}

// The lock file, made where it is missing. Only a regular file of one name
// is taken: a second name may be anybody's file, whose rights a save would
// then set.
int open_lock(const Place& place, Fd& lock)
{
  constexpr int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const std::string name = lock_name(place);
  for (int attempt = 0; attempt < 10; ++attempt)
  {
    lock.reset(::openat(place.folder.get(), name.c_str(), flags | O_CREAT | O_EXCL, 0600));
    if (lock)
      return 0;
    const int create_error = errno;
    if (create_error == ELOOP)
      return unsafe_lock;
    lock.reset(::openat(place.folder.get(), name.c_str(), flags));
    if (lock)
      return 0;
    const int error = errno;
    if (error == ELOOP || error == ENXIO || error == EISDIR)
      return unsafe_lock;
    // Nothing there, and none may be made here: only a writer of the
    // folder (the administrator) can give the file its lock.
    if (error == ENOENT && create_error != EEXIST)
      return create_error;
    if (error != ENOENT)
      return error;
  }
  return EBUSY;
}
} // namespace

int take_lock(const Place& place, int old, mode_t new_mode, Wait& wait, Fd& lock)
{
  const bool has_file = static_cast<bool>(place.entry);
  const mode_t file_mode = has_file ? place.info.st_mode : new_mode;
  for (;;)
  {
    if (const int error = open_lock(place, lock))
      return error;
    struct stat info;
    if (::fstat(lock.get(), &info) != 0)
      return errno;
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1)
      return unsafe_lock;
    // A new lock takes the folder's group, as a new file would.
    const gid_t group = has_file ? place.info.st_gid : info.st_gid;
    if (const int error = check_rights(lock.get(), info, place, old, file_mode, group))
      return error;

    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    while (::fcntl(lock.get(), F_OFD_SETLK, &whole) != 0)
    {
      if (errno != EAGAIN && errno != EACCES && errno != EINTR)
        return errno; // no locks here: never saved unordered
      if (const int over = wait.pause(10))
        return over == stopped ? stopped : EBUSY;
    }
    // A writer of the folder may have put another lock file in its place
    // meanwhile, which another save may hold: that one is the lock now.
    struct stat named;
    if (::fstatat(place.folder.get(), lock_name(place).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == info.st_dev && named.st_ino == info.st_ino)
      return 0;
    lock.reset();
    if (const int over = wait.pause(0))
      return over == stopped ? stopped : EBUSY;
  }
}

int hold_off_saves(const Place& place, Fd& lock)
{
  // Never made, never changed, and never waited for when it is no single
  // regular file: only a save's own lock orders anything.
  lock.reset(::openat(place.folder.get(), lock_name(place).c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info;
  if (!lock || ::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1)
  {
    lock.reset();
    return 0;
  }
  struct flock whole = {};
  whole.l_type = F_RDLCK;
  whole.l_whence = SEEK_SET;
  while (::fcntl(lock.get(), F_OFD_SETLK, &whole) != 0)
  {
    if (errno == EAGAIN || errno == EACCES)
      return EBUSY;
    if (errno != EINTR)
      return 0; // no locks here, so no save of ours either
  }
  return 0;
}

bool lock_still_named(const Place& place, int lock)
{
  struct stat info;
  struct stat named;
  return ::fstat(lock, &info) == 0 &&
         ::fstatat(place.folder.get(), lock_name(place).c_str(), &named, AT_SYMLINK_NOFOLLOW) ==
             0 &&
         named.st_dev == info.st_dev && named.st_ino == info.st_ino;
}
} // namespace file_replacement
