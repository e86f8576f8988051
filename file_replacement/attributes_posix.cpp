// What is set on a file beside its bytes: its owner and group, permission
// bits, extended attributes and ACL, and the marks that forbid writing it.
#include "file_replacement_private.h"

#include <attr/error_context.h>
#include <attr/libattr.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/xattr.h>

namespace file_replacement
{
// Whether a file that may not be opened for writing is marked so that
// nobody may, root included.
bool is_immutable(int fd)
{
  struct statx info = {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &info) != 0)
    return false;
  const std::uint64_t marks = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  return (info.stx_attributes_mask & marks) != 0 && (info.stx_attributes & marks) != 0;
}

namespace
{
// libattr's context, with room for what went wrong and for whom it copies.
struct CopyContext
{
  error_context base = {};
  bool root = false;
  int error = 0;
};

void note_copy_error(error_context* context, const char*, ...)
{
  CopyContext* const copy = reinterpret_cast<CopyContext*>(context);
  if (copy->error == 0)
    copy->error = errno != 0 ? errno : EIO;
}

bool starts_with(const char* name, const char* prefix)
{
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Every attribute but those the system says never to copy, a folder's
// default ACL, and those only root may set, when the saver is not root.
int worth_copying(const char* name, error_context* context)
{
  const CopyContext* const copy = reinterpret_cast<const CopyContext*>(context);
  if (attr_copy_action(name, nullptr) == ATTR_ACTION_SKIP)
    return 0;
  if (std::strcmp(name, "system.posix_acl_default") == 0)
    return 0;
  if (!copy->root && (starts_with(name, "security.") || starts_with(name, "trusted.")))
    return 0;
  return 1;
}

// The access ACL the folder's default ACL gave the new file, taken away
// when the old file had none.
int match_missing_acl(int fd, int old)
{
  static const char* const acl = "system.posix_acl_access";
  if (::fgetxattr(old, acl, nullptr, 0) >= 0 || (errno != ENODATA && errno != ENOTSUP))
    return 0;
  if (::fremovexattr(fd, acl) == 0 || errno == ENODATA || errno == ENOTSUP)
    return 0;
  return errno;
}

} // namespace

// Gives the new file what was set on the old one: its owner and group (a
// saver other than root replaces only a file of its own), exactly its extended
// attributes, the POSIX ACL among them, and its permission bits, all on the
// descriptors. What a saver other than root may not give it (another
// group, an attribute) is cannot_keep: the file is then better rewritten
// where it is.
int keep_what_was_set(int fd, int old, const struct stat& was, bool root)
{
  struct stat made;
  if (::fstat(fd, &made) != 0)
    return errno;
  if (root)
  {
    if ((made.st_uid != was.st_uid || made.st_gid != was.st_gid) &&
        ::fchown(fd, was.st_uid, was.st_gid) != 0)
      return errno;
  }
  else if (made.st_gid != was.st_gid && ::fchown(fd, static_cast<uid_t>(-1), was.st_gid) != 0)
    return errno == EPERM ? cannot_keep : errno;
  CopyContext context;
  context.base.error = note_copy_error;
  context.root = root;
  if (attr_copy_fd("", old, "", fd, worth_copying, &context.base) != 0)
  {
    const int error = context.error != 0 ? context.error : EIO;
    return !root && (error == EPERM || error == EACCES) ? cannot_keep : error;
  }
  if (const int error = match_missing_acl(fd, old))
    return error;
  // Last, since fchown may clear bits; with an ACL the group bits are its
  // mask, which the ACL just copied already holds. A file that changes
  // owner keeps no set-user-ID or set-group-ID bit: they would run with
  // the new owner's rights.
  mode_t mode = was.st_mode & 07777;
  if (made.st_uid != was.st_uid && !root)
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (::fchmod(fd, mode) != 0)
    return errno;
  return 0;
}

// A file made where none was: read by every user's program whatever the
// saver's umask, and writable by the group of a set-group-ID folder that
// its group may write, so that every member may save it after the first.
// In a folder with a default ACL, what the administrator set there for
// new files: 0, made as any program makes a file and left so.
mode_t new_file_mode(int folder)
{
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", folder);
  if (::getxattr(self, "system.posix_acl_default", nullptr, 0) > 0)
    return 0;
  struct stat info;
  if (::fstat(folder, &info) == 0 && (info.st_mode & S_ISGID) != 0 && (info.st_mode & S_IWGRP) != 0)
    return 0664;
  return 0644;
}
} // namespace file_replacement
