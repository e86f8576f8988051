// The walk from a path to the folder and name of the file at its end,
// through descriptors.
#include "file_replacement_private.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>

namespace file_replacement
{
namespace
{
void push_names(std::deque<std::string>& names, const std::string& path)
{
  std::deque<std::string> more;
  std::size_t start = 0;
  while (start <= path.size())
  {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string name = path.substr(start, end - start);
    if (!name.empty() && name != ".")
      more.push_back(name);
    start = end + 1;
  }
  names.insert(names.begin(), more.begin(), more.end());
}

int open_root(Fd& folder, bool absolute)
{
  folder.reset(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  return folder ? 0 : errno;
}

int read_link(int link, std::string& target)
{
  std::string buffer(256, '\0');
  for (;;)
  {
    const ssize_t length = ::readlinkat(link, "", &buffer[0], buffer.size());
    if (length < 0)
      return errno;
    if (static_cast<std::size_t>(length) < buffer.size())
    {
      target.assign(buffer, 0, static_cast<std::size_t>(length));
      return target.empty() ? ENOENT : 0;
    }
    buffer.resize(buffer.size() * 2);
  }
}

} // namespace

// Walks the path one name at a time through descriptors, so that nothing
// can be swapped between looking at a link and following it. A link is
// followed only when root or this user owns it, since anybody else's may
// lead anywhere, and only when it has one name: a hard link to root's own
// link, made by anybody, would pass the owner's test.
int locate(const char* path, Place& place)
{
  std::deque<std::string> names;
  push_names(names, path);
  Fd folder;
  if (const int error = open_root(folder, path[0] == '/'))
    return error;
  int links = 0;
  while (!names.empty())
  {
    const std::string name = names.front();
    names.pop_front();
    const bool last = names.empty();
    Fd entry(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry)
    {
      if (!last || errno != ENOENT)
        return errno;
      place.folder.reset(folder.release());
      place.name = name;
      return 0;
    }
    struct stat info;
    if (::fstat(entry.get(), &info) != 0)
      return errno;
    if (S_ISLNK(info.st_mode))
    {
      if (info.st_nlink > 1)
        return shared_link;
      if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return foreign_link;
      if (++links > 40)
        return ELOOP;
      std::string target;
      if (const int error = read_link(entry.get(), target))
        return error;
      if (target[0] == '/')
        if (const int error = open_root(folder, true))
          return error;
      push_names(names, target);
      continue;
    }
    if (last)
    {
      place.folder.reset(folder.release());
      place.name = name;
      place.entry.reset(entry.release());
      place.info = info;
      return 0;
    }
    if (!S_ISDIR(info.st_mode))
      return ENOTDIR;
    folder.reset(entry.release());
  }
  return EISDIR; // the path names a folder, "/" say
}
} // namespace file_replacement
