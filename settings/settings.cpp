#include "settings.h"

#include "file_replacement.h"
#include "fixed_paths.h"
#include "save_outcome_private.h"

#include <algorithm>
#include <cerrno>

namespace
{
constexpr std::int32_t dark_level = 150;
constexpr std::int32_t light_level = 200;
constexpr std::int32_t bright_level = 230;

// Bytes come in chunks from wherever the reader takes them; only as many
// chunks are pulled as the seven values need, and never more than
// Settings::most_read bytes in all.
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

  // Whether the input went on past the bytes that may be read, and whether
  // what went on was a digit, which the last value read then lacks.
  bool cut() const { return was_cut; }
  bool cut_in_a_number() const { return was_cut && digit_beyond; }
  // The error that ended the input early, or 0.
  int error() const { return failure; }

protected:
  // Fills into from the start; returns the byte count, 0 at the end, or
  // -1 with error set.
  virtual long fill(char* into, std::size_t capacity, int& error) = 0;

private:
  bool refill()
  {
    if (at_end)
      return false;
    at_end = true;
    pos = len = 0;
    if (taken == Settings::most_read)
    {
      char more;
      was_cut = fill(&more, 1, failure) > 0;
      digit_beyond = was_cut && more >= '0' && more <= '9';
      return false;
    }
    const long count = fill(buffer, std::min(sizeof buffer, Settings::most_read - taken), failure);
    if (count <= 0)
      return false;
    len = static_cast<std::size_t>(count);
    taken += len;
    at_end = false;
    return true;
  }

  char buffer[4096];
  std::size_t pos = 0;
  std::size_t len = 0;
  std::size_t taken = 0;
  bool at_end = false;
  bool was_cut = false;
  bool digit_beyond = false;
  int failure = 0;
};

class TextReader : public ByteReader
{
public:
  explicit TextReader(const std::string& text) : text(text) {}

protected:
  long fill(char* into, std::size_t capacity, int&) override
  {
    const std::size_t count = text.copy(into, capacity, offset);
    offset += count;
    return static_cast<long>(count);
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
  long fill(char* into, std::size_t capacity, int& error) override
  {
    return file_replacement::read_some(fd, into, capacity, error);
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
  // Digits that reach the bound may go on past it: no value read.
  if (!any_digit || (c == -1 && in.cut_in_a_number()))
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
// what they held. How many were read, in the file's order.
int read_record(ByteReader& in, Settings& s)
{
  using Field = bool (*)(ByteReader&, Settings&);
  static const Field fields[] = {
      [](ByteReader& r, Settings& t) { return read_value(r, t.width); },
      [](ByteReader& r, Settings& t) { return read_value(r, t.height); },
      [](ByteReader& r, Settings& t) { return read_flag(r, t.mirror); },
      [](ByteReader& r, Settings& t) { return read_flag(r, t.relative); },
      [](ByteReader& r, Settings& t) { return read_flag(r, t.scroll); },
      [](ByteReader& r, Settings& t) { return read_value(r, t.ambiance); },
      [](ByteReader& r, Settings& t) { return read_flag(r, t.right_button); },
  };
  int count = 0;
  for (const Field field : fields)
  {
    if (!field(in, s))
      break;
    ++count;
  }
  return count;
}

SaveOutcome::HeldFile held_file_of(const file_replacement::Held& held)
{
  SaveOutcome::HeldFile file;
  file.known = held.looked;
  file.present = held.present;
  if (held.error != 0)
    file.unreadable = reason_of_error(held.error);
  file.bytes = held.bytes;
  return file;
}

void append_line(std::string& text, std::int32_t value)
{
  text += std::to_string(value);
  text += "\r\n"; // the file's line end on every platform
}

} // namespace

Settings::Settings()
    : width(640), height(480), mirror(false), relative(false), scroll(false), right_button(false),
      ambiance(bright_level)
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

const char* Settings::path() { return fixed_paths::settings_file; }

void Settings::load_from_text(const std::string& text)
{
  TextReader in(text);
  static_cast<void>(read_record(in, *this));
}

namespace
{
// What a reading came to, from the file or from the bytes a save held.
Settings::LoadOutcome outcome_of_reading(ByteReader& in, Settings& record)
{
  const int count = read_record(in, record);
  if (in.error() != 0)
    return {true, reason_of_error(in.error()), count};
  // Seven values read are all there is to read, whatever lies past the bound.
  if (in.cut() && count != Settings::value_count)
    return {true, "le fichier depasse 1 Mio ; seul son debut a ete lu", count};
  return {false, "", count};
}
} // namespace

Settings::LoadOutcome Settings::load()
{
  int error = 0;
  const int fd = file_replacement::open_for_reading(path(), error);
  if (fd < 0)
  {
    // No file at all is the usual first start, with nothing to tell.
    if (error == ENOENT)
      return {};
    return {true, reason_of_error(error)};
  }
  FileReader in(fd);
  const LoadOutcome outcome = outcome_of_reading(in, *this);
  file_replacement::close_file(fd);
  return outcome;
}

Settings::LoadOutcome Settings::load_held(const SaveOutcome::HeldFile& file)
{
  if (!file.present)
    return {};
  // What was read before a read failed counts, as in load().
  TextReader in(file.bytes);
  LoadOutcome outcome = outcome_of_reading(in, *this);
  if (!file.unreadable.empty())
  {
    outcome.failed = true;
    outcome.reason = file.unreadable;
  }
  return outcome;
}

bool Settings::is_values_text(const std::string& text)
{
  // Reading is lenient; writing back what was read is not: only the text
  // in its written form comes back unchanged.
  Settings record;
  record.load_from_text(text);
  return record.to_file_text() == text;
}

bool Settings::is_dialog_text(const std::string& text)
{
  Settings record;
  record.load_from_text(text);
  return is_values_text(text) && (record.ambiance == dark_level || record.ambiance == light_level ||
                                  record.ambiance == bright_level);
}

bool Settings::same_values(const Settings& other) const
{
  return width == other.width && height == other.height && mirror == other.mirror &&
         relative == other.relative && scroll == other.scroll &&
         right_button == other.right_button && ambiance == other.ambiance;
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

SaveOutcome Settings::save(const std::atomic<bool>* stop) const
{
  return replace_file(nullptr, false, stop);
}

SaveOutcome Settings::save(const Settings& as_read, bool read_failed,
                           const std::atomic<bool>* stop) const
{
  return replace_file(&as_read, read_failed, stop);
}

SaveOutcome Settings::replace_file(const Settings* as_read, bool read_failed,
                                   const std::atomic<bool>* stop) const
{
  // The save reads the file once, through the descriptor it holds under
  // the lock, just before it writes: whether it still reads as it did
  // (when asked), and the values it holds for the failures that may leave
  // it holding neither them nor the new ones, so that the user has them to
  // set again. Only the values it held: none filled in from the defaults.
  file_replacement::Request request;
  request.bytes = to_file_text();
  // One byte past the bound, so that a value running on past it is told.
  request.most_held = most_read + 1;
  if (as_read != nullptr)
    request.check = [as_read, read_failed](const file_replacement::Held& held) {
      Settings now;
      const LoadOutcome outcome = now.load_held(held_file_of(held));
      return outcome.failed == read_failed && now.same_values(*as_read);
    };
  request.stop = stop;
  file_replacement::Held held;
  SaveOutcome outcome = save_outcome_of_error(file_replacement::replace(path(), request, held));
  outcome.file = held_file_of(held);
  if (outcome.kind != SaveOutcome::Kind::may_have_changed)
    return outcome;
  Settings old;
  const LoadOutcome before = old.load_held(outcome.file);
  if (!outcome.file.present || before.failed)
    outcome.reason += " ; ses valeurs n'avaient pas pu etre lues";
  else if (before.values_read == 0)
    outcome.reason += " ; il ne contenait aucune valeur";
  else
    outcome.reason += " ; il contenait : " + old.values_text(before.values_read);
  return outcome;
}

std::string Settings::values_text(int count) const
{
  // Each line of the file's text, its line end a space.
  const std::string lines = to_file_text();
  std::string text;
  std::size_t start = 0;
  for (int i = 0; i < count && i < value_count; ++i)
  {
    const std::size_t end = lines.find("\r\n", start);
    if (!text.empty())
      text += ' ';
    text += lines.substr(start, end - start);
    start = end + 2;
  }
  return text;
}
