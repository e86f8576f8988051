#include "file_reading.h"

#include <cstdint>

namespace
{
bool is_space(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The bytes that are read, and whether more came after them.
class Input
{
public:
  explicit Input(const std::string& bytes)
      : bytes(bytes), end(std::min(bytes.size(), Settings::most_read))
  {
  }

  bool at_end() const { return pos == end; }
  char peek() const { return bytes[pos]; }
  void advance() { ++pos; }
  std::size_t position() const { return pos; }
  // The input went on past the bound, with a digit that the last value
  // read lacks.
  bool cut() const { return bytes.size() > end; }
  bool cut_in_a_number() const { return cut() && is_digit(bytes[end]); }

  const std::string& bytes;
  const std::size_t end;

private:
  std::size_t pos = 0;
};

// One decimal value: white space, an optional sign, then digits. The value
// is only handed back when it fits in 32 bits, so a failed read changes
// nothing (a stream's >> would store 0 or a clamped value instead).
bool read_number(Input& in, std::int32_t& value)
{
  if (in.at_end())
    return false;
  const bool negative = in.peek() == '-';
  if (in.peek() == '-' || in.peek() == '+')
    in.advance();

  constexpr std::uint64_t limit = 2147483648u; // magnitude of the smallest value
  std::uint64_t magnitude = 0;
  bool any_digit = false;
  while (!in.at_end() && is_digit(in.peek()))
  {
    any_digit = true;
    // Past the limit the digits are still taken, but the value no longer grows.
    if (magnitude <= limit)
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(in.peek() - '0');
    in.advance();
  }
  // Digits that reach the bound may go on past it: no value read.
  if (!any_digit || (in.at_end() && in.cut_in_a_number()))
    return false;
  if (magnitude > (negative ? limit : limit - 1))
    return false;
  value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                   : static_cast<std::int32_t>(magnitude);
  return true;
}

bool read_flag(Input& in, bool& flag)
{
  std::int32_t value = 0;
  if (!read_number(in, value) || (value != 0 && value != 1))
    return false;
  flag = value == 1;
  return true;
}

struct Field
{
  const char* name;
  const char* accepted;
  bool (*read)(Input&, Settings&);
};

const char* const number = "un nombre entier de -2147483648 a 2147483647";
const char* const flag = "0 ou 1";

// In the file's order.
const Field fields[] = {
    {"Largeur", number, [](Input& in, Settings& s) { return read_number(in, s.width); }},
    {"Hauteur", number, [](Input& in, Settings& s) { return read_number(in, s.height); }},
    {"Miroir", flag, [](Input& in, Settings& s) { return read_flag(in, s.mirror); }},
    {"Relatif", flag, [](Input& in, Settings& s) { return read_flag(in, s.relative); }},
    {"Scroll", flag, [](Input& in, Settings& s) { return read_flag(in, s.scroll); }},
    {"Ambiance", number, [](Input& in, Settings& s) { return read_number(in, s.ambiance); }},
    {"Bouton droit", flag, [](Input& in, Settings& s) { return read_flag(in, s.right_button); }},
};
static_assert(sizeof fields / sizeof fields[0] == Settings::value_count, "one field per value");

// The text that could not be read, as the user would find it in the file:
// up to its next white space, its bytes outside printable ASCII as "?".
std::string shown_word(const Input& in, std::size_t start)
{
  std::string word;
  for (std::size_t i = start; i < in.end && !is_space(in.bytes[i]); ++i)
  {
    if (word.size() == 20)
    {
      word += "...";
      break;
    }
    const char c = in.bytes[i];
    word += c > ' ' && c < 127 ? c : '?';
  }
  return word;
}

std::string stop_of(const Input& in, int count, std::size_t start)
{
  if (start == in.end)
  {
    if (in.cut())
      return "";
    if (count == 0)
      return "le fichier est vide";
    return "le fichier ne contient que " + std::to_string(count) +
           (count == 1 ? " valeur" : " valeurs") + " sur 7";
  }
  std::size_t line = 1;
  for (std::size_t i = 0; i < start; ++i)
    line += in.bytes[i] == '\n' ? 1 : 0;
  const Field& field = fields[count];
  return "a la ligne " + std::to_string(line) + ", \"" + shown_word(in, start) +
         "\" n'est pas une valeur possible pour " + field.name + " (" + field.accepted + ")";
}
} // namespace

Reading read_values(const std::string& bytes, Settings& record)
{
  Input in(bytes);
  Reading reading;
  for (const Field& field : fields)
  {
    while (!in.at_end() && is_space(in.peek()))
      in.advance();
    const std::size_t start = in.position();
    if (!field.read(in, record))
    {
      reading.stop = stop_of(in, reading.count, start);
      break;
    }
    ++reading.count;
  }
  // Seven values read are all there is to read, whatever lies past the bound.
  reading.cut = in.cut() && reading.count != Settings::value_count;
  return reading;
}

std::string words_of(const std::string& bytes)
{
  const Input in(bytes);
  std::string words;
  bool apart = false;
  for (std::size_t i = 0; i < in.end; ++i)
  {
    if (is_space(bytes[i]))
    {
      apart = !words.empty();
      continue;
    }
    if (apart)
      words += ' ';
    apart = false;
    words += bytes[i];
  }
  return words;
}
