#include "settings.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#ifndef W_OK
#define W_OK 2
#endif
#else
#include <unistd.h>
#endif

#ifndef SETTINGS_PATH
#error "SETTINGS_PATH must be given by the build"
#endif

namespace
{
constexpr std::int32_t dark_level = 150;
constexpr std::int32_t light_level = 200;
constexpr std::int32_t bright_level = 230;

// Bytes come in chunks from wherever the reader takes them; only as many
// chunks are pulled as the seven values need.
class ByteReader
{
public:
  virtual ~ByteReader() = default;

  // The next byte, or -1 at the end of the input.
  int peek()
  {
    if (pos == len && !refill())
      return -1;
    return static_cast<unsigned char>(buffer[pos]);
  }
  void advance() { ++pos; }

protected:
  // Fills the buffer from the start; returns the byte count, 0 at the end.
  virtual std::size_t fill(char* into, std::size_t capacity) = 0;

private:
  bool refill()
  {
    if (at_end)
      return false;
    len = fill(buffer, sizeof buffer);
    pos = 0;
    at_end = len == 0;
    return !at_end;
  }

  char buffer[4096];
  std::size_t pos = 0;
  std::size_t len = 0;
  bool at_end = false;
};

class TextReader : public ByteReader
{
public:
  explicit TextReader(const std::string& text) : text(text) {}

protected:
  std::size_t fill(char* into, std::size_t capacity) override
  {
    const std::size_t count = text.copy(into, capacity, offset);
    offset += count;
    return count;
  }

private:
  const std::string& text;
  std::size_t offset = 0;
};

class FileReader : public ByteReader
{
public:
  explicit FileReader(int fd) : fd(fd) {}

protected:
  std::size_t fill(char* into, std::size_t capacity) override
  {
    for (;;)
    {
#ifdef _WIN32
      const int count = ::_read(fd, into, static_cast<unsigned>(capacity));
#else
      const ssize_t count = ::read(fd, into, capacity);
#endif
      if (count >= 0)
        return static_cast<std::size_t>(count);
      if (errno != EINTR)
        return 0; // a read error ends the input like the end of the file
    }
  }

private:
  int fd;
};

bool is_space(int c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One decimal value: white space, an optional sign, then digits. The value
// is only handed back when it fits in 32 bits, so a failed read changes
// nothing (a stream's >> would store 0 or a clamped value instead).
bool read_value(ByteReader& in, std::int32_t& value)
{
  int c = in.peek();
  while (c != -1 && is_space(c))
  {
    in.advance();
    c = in.peek();
  }
  if (c == -1)
    return false;

  const bool negative = c == '-';
  if (c == '-' || c == '+')
  {
    in.advance();
    c = in.peek();
  }

  constexpr std::uint64_t limit = 2147483648u; // magnitude of the smallest value
  std::uint64_t magnitude = 0;
  bool any_digit = false;
  while (c >= '0' && c <= '9')
  {
    any_digit = true;
    // Past the limit the digits are still taken, but the value no longer grows.
    if (magnitude <= limit)
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    in.advance();
    c = in.peek();
  }
  if (!any_digit)
    return false;
  if (negative)
  {
    if (magnitude > limit)
      return false;
    value = static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  }
  else
  {
    if (magnitude > limit - 1)
      return false;
    value = static_cast<std::int32_t>(magnitude);
  }
  return true;
}

bool read_flag(ByteReader& in, bool& flag)
{
  std::int32_t value = 0;
  if (!read_value(in, value) || (value != 0 && value != 1))
    return false;
  flag = value == 1;
  return true;
}

// The first value that fails ends the reading: it and the later fields keep
// what they held.
void read_record(ByteReader& in, Settings& s)
{
  read_value(in, s.width) && read_value(in, s.height) && read_flag(in, s.mirror) &&
      read_flag(in, s.relative) && read_flag(in, s.scroll) && read_value(in, s.ambiance) &&
      read_flag(in, s.right_button);
}

void append_line(std::string& text, std::int32_t value)
{
  text += std::to_string(value);
  text += "\r\n"; // the file's line end on every platform
}

Settings::SaveResult failure(int error_number)
{
  return {false, g_strerror(error_number)};
}

// GLib's file errors name their cause; the system's own words for it read
// better than GLib's sentence, which names the temporary file.
int error_number_of(const GError* error)
{
  if (error == nullptr || error->domain != G_FILE_ERROR)
    return EIO;
  switch (error->code)
  {
  case G_FILE_ERROR_EXIST: return EEXIST;
  case G_FILE_ERROR_ISDIR: return EISDIR;
  case G_FILE_ERROR_ACCES: return EACCES;
  case G_FILE_ERROR_NAMETOOLONG: return ENAMETOOLONG;
  case G_FILE_ERROR_NOENT: return ENOENT;
  case G_FILE_ERROR_NOTDIR: return ENOTDIR;
  case G_FILE_ERROR_NXIO: return ENXIO;
  case G_FILE_ERROR_NODEV: return ENODEV;
  case G_FILE_ERROR_ROFS: return EROFS;
  case G_FILE_ERROR_LOOP: return ELOOP;
  case G_FILE_ERROR_NOSPC: return ENOSPC;
  case G_FILE_ERROR_NOMEM: return ENOMEM;
  case G_FILE_ERROR_MFILE: return EMFILE;
  case G_FILE_ERROR_NFILE: return ENFILE;
  case G_FILE_ERROR_BADF: return EBADF;
  case G_FILE_ERROR_INVAL: return EINVAL;
  case G_FILE_ERROR_PIPE: return EPIPE;
  case G_FILE_ERROR_AGAIN: return EAGAIN;
  case G_FILE_ERROR_INTR: return EINTR;
  case G_FILE_ERROR_PERM: return EPERM;
  case G_FILE_ERROR_NOSYS: return ENOSYS;
  default: return EIO;
  }
}

// Where a save must write: the file a symbolic link leads to, so that the
// link stays.
std::string resolve_links(std::string target)
{
#ifndef _WIN32
  for (int depth = 0; depth < 40; ++depth)
  {
    GStatBuf info;
    if (g_lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
      return target;
    gchar* link = g_file_read_link(target.c_str(), nullptr);
    if (link == nullptr)
      return target;
    if (g_path_is_absolute(link))
    {
      target = link;
    }
    else
    {
      gchar* folder = g_path_get_dirname(target.c_str());
      gchar* joined = g_build_filename(folder, link, nullptr);
      target = joined;
      g_free(joined);
      g_free(folder);
    }
    g_free(link);
  }
#endif
  return target;
}
} // namespace

Settings::Settings()
    : width(640), height(480), mirror(false), relative(false), scroll(false),
      right_button(false), ambiance(bright_level)
{
}

void Settings::set_width(std::int32_t value) { width = value; }
std::int32_t Settings::get_width() const { return width; }
void Settings::set_height(std::int32_t value) { height = value; }
std::int32_t Settings::get_height() const { return height; }
void Settings::set_mirror(bool value) { mirror = value; }
void Settings::set_relative(bool value) { relative = value; }
void Settings::set_scroll(bool value) { scroll = value; }
void Settings::set_right_button(bool value) { right_button = value; }
void Settings::set_ambiance(std::int32_t value) { ambiance = value; }
std::int32_t Settings::get_ambiance() const { return ambiance; }

void Settings::set_ambiance_choice(std::int32_t choice)
{
  if (choice == 0)
    ambiance = dark_level;
  else if (choice == 1)
    ambiance = light_level;
  else
    ambiance = bright_level;
}

std::int32_t Settings::get_ambiance_choice() const
{
  if (ambiance == bright_level)
    return 2;
  if (ambiance == light_level)
    return 1;
  if (ambiance == dark_level)
    return 0;
  return 2;
}

const char* Settings::path() { return SETTINGS_PATH; }

void Settings::load_from_text(const std::string& text)
{
  TextReader in(text);
  read_record(in, *this);
}

void Settings::load()
{
#ifdef _WIN32
  const int fd = g_open(path(), O_RDONLY | O_BINARY, 0);
#else
  // Non-blocking, so that a FIFO at the path cannot hang the start.
  const int fd = g_open(path(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
#endif
  if (fd < 0)
    return;
  GStatBuf info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
  {
    FileReader in(fd);
    read_record(in, *this);
  }
  g_close(fd, nullptr);
}

std::string Settings::to_file_text() const
{
  std::string text;
  append_line(text, width);
  append_line(text, height);
  append_line(text, mirror ? 1 : 0);
  append_line(text, relative ? 1 : 0);
  append_line(text, scroll ? 1 : 0);
  append_line(text, ambiance);
  append_line(text, right_button ? 1 : 0);
  return text;
}

Settings::SaveResult Settings::save() const
{
  const std::string target = resolve_links(path());

  // The new text goes to a temporary file beside the old one and is renamed
  // over it once it is on the disk, so the old bytes stay until then.
  // Renaming needs only the folder's permission: a file the user may not
  // write must be refused here.
  int mode = 0666;
  GStatBuf old_info;
  const bool existed = g_stat(target.c_str(), &old_info) == 0;
  if (existed)
  {
    if (!S_ISREG(old_info.st_mode))
      return failure(S_ISDIR(old_info.st_mode) ? EISDIR : EINVAL);
    if (g_access(target.c_str(), W_OK) != 0)
      return failure(errno);
    mode = static_cast<int>(old_info.st_mode & 07777);
  }
  else if (errno != ENOENT)
  {
    return failure(errno);
  }

  const std::string text = to_file_text();
  GError* error = nullptr;
  const auto flags =
      static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE);
  if (!g_file_set_contents_full(target.c_str(), text.data(), static_cast<gssize>(text.size()), flags,
                                mode, &error))
  {
    const int error_number = error_number_of(error);
    g_clear_error(&error);
    return failure(error_number);
  }

#ifndef _WIN32
  // The new file was made under the umask and by this user: give it back the
  // old file's bits and, where we may, its owner.
  if (existed)
  {
    GStatBuf new_info;
    if (g_stat(target.c_str(), &new_info) == 0)
    {
      if (new_info.st_uid != old_info.st_uid || new_info.st_gid != old_info.st_gid)
      {
        if (chown(target.c_str(), old_info.st_uid, old_info.st_gid) != 0)
        {
          // Only root may give a file away; the file is saved all the same.
        }
      }
      // After chown, which may clear some bits.
      if ((new_info.st_mode & 07777) != (old_info.st_mode & 07777) ||
          new_info.st_uid != old_info.st_uid)
        g_chmod(target.c_str(), static_cast<int>(old_info.st_mode & 07777));
    }
  }
#endif
  return {true, ""};
}
