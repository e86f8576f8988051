// Feeds arbitrary bytes to the settings file's reader and to the entry
// conversion, and checks what must hold for every input.
#include "entry_conversion.h"
#include "save_protocol.h"
#include "settings.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// The reading rules written out plainly, to compare the reader against.
struct Reference
{
  const std::string& text;
  std::size_t at = 0;

  bool value(std::int64_t& out)
  {
    // strchr also finds the terminator of its set, so a NUL byte in the input would pass for
    // whitespace without the second test.
    while (at < text.size() && std::strchr(" \t\n\v\f\r", text[at]) && text[at] != '\0')
      ++at;
    if (at == text.size())
      return false;
    bool negative = false;
    if (text[at] == '-' || text[at] == '+')
      negative = text[at++] == '-';
    const std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
      ++at;
    // Only one sign is taken: "+-5" drops the plus, finds no digit at the minus and fails.
    if (at == first)
      return false;
    std::string digits = text.substr(first, at - first);
    // For all zeros the search gives npos and erase empties the string, which counts as 0 below.
    // Zeros in front are gone before the length is judged, so "0000000000012" is 12 and not too
    // long.
    digits.erase(0, digits.find_first_not_of('0'));
    // Ten digits fit easily in 64 bits, so stoll cannot throw; 9999999999 gets through here and
    // fails the range test.
    if (digits.size() > 10)
      return false;
    const std::int64_t magnitude = digits.empty() ? 0 : std::stoll(digits);
    out = negative ? -magnitude : magnitude;
    // The magnitude is held in 64 bits so that -2147483648 can be negated and accepted. out is
    // written even when the result is false.
    return out >= INT32_MIN && out <= INT32_MAX;
  }
};

// Works on its own copy of s and stops at the first bad value: "800 600 2" gives the new width and
// height, while mirror and what follows keep what they had.
Settings reference_load(const std::string& text, Settings s)
{
  Reference in{text};
  std::int64_t v[7];
  for (int i = 0; i < 7; ++i)
  {
    const bool flag = i == 2 || i == 3 || i == 4 || i == 6;
    if (!in.value(v[i]) || (flag && v[i] != 0 && v[i] != 1))
      return s;
    switch (i)
    {
    case 0: s.width = static_cast<std::int32_t>(v[i]); break;
    case 1: s.height = static_cast<std::int32_t>(v[i]); break;
    case 2: s.mirror = v[i] == 1; break;
    case 3: s.relative = v[i] == 1; break;
    case 4: s.scroll = v[i] == 1; break;
    case 5: s.ambiance = static_cast<std::int32_t>(v[i]); break;
    case 6: s.right_button = v[i] == 1; break;
    }
  }
  return s;
}

bool same(const Settings& a, const Settings& b)
{
  return a.width == b.width && a.height == b.height && a.mirror == b.mirror &&
         a.relative == b.relative && a.scroll == b.scroll && a.right_button == b.right_button &&
         a.ambiance == b.ambiance;
}

void check(bool condition)
{
  // Aborting makes a broken rule a crash the fuzzer records, in builds with NDEBUG too.
  if (!condition)
    std::abort();
}

// The dialog's own text, by its description: seven CR LF ended lines, each
// 0 or a number without a plus sign or leading zero in 32 bits, the flags
// 0 or 1, the ambiance a level.
bool reference_dialog_text(const std::string& text)
{
  std::size_t at = 0;
  for (int i = 0; i < 7; ++i)
  {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos)
      return false;
    const std::string line = text.substr(at, end - at);
    at = end + 2;
    // On an empty line, line[0] is the string's terminator, so this is 0 and the size test below
    // refuses the line.
    const std::size_t digits = line[0] == '-' ? 1 : 0;
    // "-" has no digit after the sign and "-0" starts with a zero without being the single
    // character "0": both are refused.
    if (line.size() <= digits || line.size() - digits > 10 ||
        line.find_first_not_of("0123456789", digits) != std::string::npos ||
        (line[digits] == '0' && line.size() != 1))
      return false;
    const std::int64_t value = std::stoll(line);
    if (value < INT32_MIN || value > INT32_MAX)
      return false;
    const bool flag = i == 2 || i == 3 || i == 4 || i == 6;
    if (flag && value != 0 && value != 1)
      return false;
    if (i == 5 && value != 150 && value != 200 && value != 230)
      return false;
  }
  // Anything after the seventh line end is refused.
  return at == text.size();
}

std::int32_t reference_conversion(const std::string& text)
{
  const double number = std::strtod(text.c_str(), nullptr); // the C locale
  // Truncation comes before the comparison, so 2147483647.9 is accepted as 2147483647. Infinities
  // fail the range test.
  if (std::isnan(number) || std::trunc(number) < -2147483648.0 || std::trunc(number) > 2147483647.0)
    return INT32_MIN;
  return static_cast<std::int32_t>(std::trunc(number));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);

  Settings before;
  before.width = -7;
  before.height = 7;
  before.mirror = true;
  before.ambiance = 99;
  Settings loaded = before;
  loaded.load_from_text(text);
  check(same(loaded, reference_load(text, before)));

  // What a save writes reads back as the same record.
  const std::string saved = loaded.to_file_text();
  Settings reread;
  reread.load_from_text(saved);
  check(same(reread, loaded));
  check(saved.find_first_not_of("0123456789-\r\n") == std::string::npos);

  // The administrator's helper takes the dialog's own texts and nothing
  // else (what the dialog saw of the file, on a line after them, aside).
  save_protocol::Request request;
  check((save_protocol::request_of_text(text, request) &&
         request.seen.state == Settings::Seen::State::not_read) == reference_dialog_text(text));
  check(save_protocol::request_of_text(saved, request) ==
        (loaded.ambiance == 150 || loaded.ambiance == 200 || loaded.ambiance == 230));

  check(entry_text_to_int(text) == reference_conversion(text));
  return 0;
}
