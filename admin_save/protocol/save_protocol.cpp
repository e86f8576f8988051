#include "save_protocol.h"

#include "settings.h"

const char* const save_protocol::refused_reason =
    "les valeurs recues ne sont pas celles du dialogue";

namespace
{
// The new values, and the values read that may follow them: each from the
// end of a seventh line on.
struct Input
{
  std::string values;
  std::string as_read;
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

bool is_input(const Input& input, std::size_t size)
{
  return size < save_protocol::input_limit && Settings::is_dialog_text(input.values) &&
         (input.as_read.empty() || Settings::is_values_text(input.as_read));
}
} // namespace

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
  if (input.as_read.empty())
    outcome = record.save();
  else
  {
    // Root reads what the dialog read, and a load that fails now is a
    // file the dialog did not read so.
    Settings read;
    read.load_from_text(input.as_read);
    outcome = record.save(read, false);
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
    outcome = SaveOutcome::of_reason_number(exit_code - first_reason);
    // Root's own denial is no matter for the administrator again.
    if (outcome.kind == SaveOutcome::Kind::needs_administrator)
      outcome.kind = SaveOutcome::Kind::failed;
    return outcome;
  }
  if (exit_code == refused)
    outcome.reason = refused_reason;
  if (exit_code == changed_since_read)
    outcome.kind = SaveOutcome::Kind::changed_since_read;
  return outcome;
}
