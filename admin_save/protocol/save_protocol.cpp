#include "save_protocol.h"

#include "settings.h"

const char* const save_protocol::refused_reason =
    "les valeurs recues ne sont pas celles du dialogue";

namespace
{
// The new values, and what the dialog saw of the file that may follow
// them: each from the end of a seventh line on.
struct Input
{
  std::string values;
  std::string seen;
};

Input split(const std::string& text)
{
  std::size_t end = 0;
  for (int line = 0; line < Settings::value_count && end < text.size(); ++line)
  {
    end = text.find("\r\n", end);
    end = end == std::string::npos ? text.size() : end + 2;
  }
  return {text.substr(0, end), text.substr(end)};
}

constexpr std::size_t digest_length = 64;

bool is_digest(const std::string& words)
{
  return words.size() == digest_length &&
         words.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// "absent", or the digest of the file's words, on a line of its own.
bool is_seen(const std::string& line)
{
  if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)
    return false;
  const std::string words = line.substr(0, line.size() - 2);
  return words == save_protocol::absent || is_digest(words);
}

bool is_input(const Input& input, std::size_t size)
{
  return size < save_protocol::input_limit && Settings::is_dialog_text(input.values) &&
         (input.seen.empty() || is_seen(input.seen));
}
} // namespace

const char* const save_protocol::absent = "absent";

std::string save_protocol::seen_line(const Settings::Seen& seen)
{
  if (seen.state == Settings::Seen::State::absent)
    return std::string(absent) + "\r\n";
  if (seen.state == Settings::Seen::State::present)
    return seen.words + "\r\n";
  return "";
}

bool save_protocol::is_input(const std::string& text)
{
  return ::is_input(split(text), text.size());
}

int save_protocol::save(const std::string& text, std::string& reason)
{
  const Input input = split(text);
  if (!::is_input(input, text.size()))
  {
    reason = refused_reason;
    return refused;
  }
  // The record writes the same text back, and tells a damaged file with
  // the values it held.
  Settings record;
  record.load_from_text(input.values);
  SaveOutcome outcome;
  if (input.seen.empty())
    outcome = record.save();
  else
  {
    const std::string words = input.seen.substr(0, input.seen.size() - 2);
    Settings::Seen seen;
    seen.state = words == absent ? Settings::Seen::State::absent : Settings::Seen::State::present;
    if (seen.state == Settings::Seen::State::present)
      seen.words = words;
    outcome = record.save(seen);
  }
  reason = outcome.reason;
  if (!outcome.failed())
    return saved;
  if (outcome.kind == SaveOutcome::Kind::changed_since_read)
    return changed_since_read;
  return outcome.reason_number != 0 ? first_reason + outcome.reason_number : not_saved;
}

SaveOutcome save_protocol::outcome_of(int exit_code)
{
  if (exit_code == saved)
    return {};
  SaveOutcome outcome{SaveOutcome::Kind::failed, "", 0, {}};
  if (exit_code > first_reason && exit_code <= first_reason + SaveOutcome::reason_count)
  {
    return SaveOutcome::of_reason_number(exit_code - first_reason);
  }
  if (exit_code == refused)
    outcome.reason = refused_reason;
  if (exit_code == changed_since_read)
    outcome.kind = SaveOutcome::Kind::changed_since_read;
  return outcome;
}
