#include "save_protocol.h"

#include "settings.h"

const char* const save_protocol::refused_reason =
    "les valeurs recues ne sont pas celles du dialogue";

int save_protocol::save(const std::string& text, std::string& reason)
{
  if (text.size() >= input_limit || !Settings::is_dialog_text(text))
  {
    reason = refused_reason;
    return refused;
  }
  // The record writes the same text back, and tells a damaged file with
  // the values it held.
  Settings record;
  record.load_from_text(text);
  const SaveOutcome outcome = record.save();
  reason = outcome.reason;
  if (!outcome.failed())
    return saved;
  return outcome.reason_number != 0 ? first_reason + outcome.reason_number : not_saved;
}

SaveOutcome save_protocol::outcome_of(int exit_code)
{
  if (exit_code == saved)
    return {};
  SaveOutcome outcome{SaveOutcome::Kind::failed, "", 0};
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
  return outcome;
}
