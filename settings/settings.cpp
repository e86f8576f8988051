#include "settings.h"

#include "digest.h"
#include "file_reading.h"
#include "file_replacement.h"
#include "fixed_paths.h"
#include "save_outcome_private.h"

#include <cerrno>

static_assert(Settings::most_wait_ms == file_replacement::most_wait_ms,
              "a load waits as long as a save");

namespace
{
constexpr std::int32_t dark_level = 150;
constexpr std::int32_t light_level = 200;
constexpr std::int32_t bright_level = 230;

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

std::string Settings::shown_path()
{
  std::string shown = path();
#ifdef _WIN32
  // As Windows writes it: C:\ProgramData\Mirtavelonquis.ini.
  for (char& c : shown)
    if (c == '/')
      c = '\\';
  if (shown.size() > 1 && shown[1] == ':' && shown[0] >= 'a' && shown[0] <= 'z')
    shown[0] = static_cast<char>(shown[0] - 'a' + 'A');
#endif
  return shown;
}

void Settings::load_from_text(const std::string& text)
{
  static_cast<void>(read_values(text, *this));
}

namespace
{
// What a reading came to, from the file or from the bytes a save held.
Settings::LoadOutcome outcome_of_bytes(const std::string& bytes, Settings& record)
{
  const Reading reading = read_values(bytes, record);
  Settings::LoadOutcome outcome;
  outcome.values_read = reading.count;
  outcome.stop = reading.stop;
  outcome.seen = Settings::seen_of(bytes);
  if (reading.cut)
  {
    outcome.failed = true;
    outcome.reason = "le fichier depasse 1 Mio ; seul son debut a ete lu";
  }
  return outcome;
}

Settings::LoadOutcome outcome_of_error(int error, const std::string& bytes, Settings& record)
{
  // What was read before a read failed counts.
  Settings::LoadOutcome outcome = outcome_of_bytes(bytes, record);
  outcome.failed = true;
  outcome.busy = error == EBUSY;
  // Busy is a reading's own matter here: nothing was to be written.
  outcome.reason = error == EBUSY ? "le fichier est tenu par un autre programme, ou par un "
                                    "enregistrement en cours depuis plus de 5 secondes"
                                  : reason_of_error(error);
  outcome.stop.clear();
  outcome.seen = {};
  return outcome;
}
} // namespace

Settings::Seen Settings::seen_of(const std::string& bytes)
{
  return {Seen::State::present, sha256_hex(words_of(bytes))};
}

Settings::LoadOutcome Settings::load()
{
  LoadOutcome outcome;
  // One byte past the bound, so that a value running on past it is told.
  std::string bytes;
  const int error = file_replacement::read_file(path(), most_read + 1, bytes);
  // No file at all is the usual first start, with nothing to tell.
  if (error == ENOENT)
  {
    outcome.seen.state = Seen::State::absent;
    return outcome;
  }
  if (error != 0)
    return outcome_of_error(error, bytes, *this);
  return outcome_of_bytes(bytes, *this);
}

Settings::LoadOutcome Settings::load_held(const SaveOutcome::HeldFile& file)
{
  if (!file.present)
  {
    LoadOutcome outcome;
    outcome.seen.state = Seen::State::absent;
    return outcome;
  }
  if (!file.unreadable.empty())
  {
    LoadOutcome outcome = outcome_of_bytes(file.bytes, *this);
    outcome.failed = true;
    outcome.reason = file.unreadable;
    outcome.stop.clear();
    outcome.seen = {};
    return outcome;
  }
  return outcome_of_bytes(file.bytes, *this);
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
  return replace_file(nullptr, stop);
}

SaveOutcome Settings::save(const Seen& seen, const std::atomic<bool>* stop) const
{
  return replace_file(&seen, stop);
}

namespace
{
enum class Verdict
{
  same,
  changed,
  unreadable,
};

// Whether the held file still reads as the dialog saw it. A file the saver
// can no longer read may or may not have changed: that is its own answer.
Verdict verdict_of(const Settings::Seen& seen, const file_replacement::Held& held)
{
  using State = Settings::Seen::State;
  if (!held.present)
    return seen.state == State::absent ? Verdict::same : Verdict::changed;
  if (held.error != 0)
  {
    if (seen.state == State::present)
      return Verdict::unreadable;
    // Unread then as now, the user was told that "OK" replaces it.
    return seen.state == State::not_read ? Verdict::same : Verdict::changed;
  }
  // Readable now where it was not: values the user never saw.
  return seen == Settings::seen_of(held.bytes) ? Verdict::same : Verdict::changed;
}
} // namespace

SaveOutcome Settings::replace_file(const Seen* seen, const std::atomic<bool>* stop) const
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
  Verdict verdict = Verdict::same;
  if (seen != nullptr)
    request.check = [seen, &verdict](const file_replacement::Held& held) {
      verdict = verdict_of(*seen, held);
      return verdict == Verdict::same;
    };
  request.stop = stop;
  file_replacement::Held held;
  SaveOutcome outcome = save_outcome_of_error(file_replacement::replace(path(), request, held));
  outcome.file = held_file_of(held);
  if (outcome.kind == SaveOutcome::Kind::changed_since_read && verdict == Verdict::unreadable)
  {
    outcome.kind = SaveOutcome::Kind::unreadable;
    outcome.reason = outcome.file.unreadable;
    outcome.cause = cause_of_error(held.error);
  }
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
