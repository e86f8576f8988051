#include "save_protocol.h"

const char* const save_protocol::refused_reason =
    "les valeurs recues ne sont pas celles du dialogue";

namespace
{
using Cause = SaveOutcome::Cause;

// The numbered causes, number 1 first. New ones go at the end: a helper and
// a dialog of different builds still agree on the older numbers.
constexpr Cause numbered[] = {Cause::access_denied,
                              Cause::not_permitted,
                              Cause::read_only_file_system,
                              Cause::no_space,
                              Cause::not_found,
                              Cause::is_a_folder,
                              Cause::invalid,
                              Cause::busy,
                              Cause::exists,
                              Cause::input_output,
                              Cause::read_only_file,
                              Cause::not_regular_file,
                              Cause::new_file_aside,
                              Cause::name_too_long,
                              Cause::no_memory,
                              Cause::too_many_open_files,
                              Cause::too_big,
                              Cause::not_a_folder,
                              Cause::damaged_file,
                              Cause::foreign_link,
                              Cause::shared_link,
                              Cause::immutable_file,
                              Cause::marked_folder,
                              Cause::too_large,
                              Cause::stray_name,
                              Cause::shared_file,
                              Cause::unsafe_lock,
                              Cause::rights_kept_changing};
constexpr int numbered_count = sizeof numbered / sizeof numbered[0];
static_assert(save_protocol::first_reason + numbered_count < save_protocol::prompt_closed,
              "no cause's code is pkexec's");

int number_of(Cause cause)
{
  for (int i = 0; i < numbered_count; ++i)
    if (numbered[i] == cause)
      return i + 1;
  return 0;
}

// pkexec says the same when no authentication agent could ask, and some
// agents say it when their own "Annuler" closed the prompt.
const char* const not_authorised_reason =
    "l'enregistrement n'a pas ete autorise : la demande a ete refusee ou annulee, ou personne n'a "
    "pu la faire";

const char* const absent = "absent";
constexpr std::size_t digest_length = 64;

// What the dialog saw, as the line that follows the values.
std::string seen_line(const Settings::Seen& seen)
{
  if (seen.state == Settings::Seen::State::absent)
    return std::string(absent) + "\r\n";
  if (seen.state == Settings::Seen::State::present)
    return seen.words + "\r\n";
  return "";
}

bool seen_of_line(const std::string& line, Settings::Seen& seen)
{
  seen = {};
  if (line.empty())
    return true;
  if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)
    return false;
  const std::string words = line.substr(0, line.size() - 2);
  if (words == absent)
  {
    seen.state = Settings::Seen::State::absent;
    return true;
  }
  if (words.size() != digest_length ||
      words.find_first_not_of("0123456789abcdef") != std::string::npos)
    return false;
  seen = {Settings::Seen::State::present, words};
  return true;
}

// Reading is lenient; writing back what was read is not: only the text in
// its written form comes back unchanged, and only a level the dialog sets.
bool values_of_text(const std::string& text, Settings& values)
{
  values.load_from_text(text);
  const std::int32_t ambiance = values.get_ambiance();
  return values.to_file_text() == text && (ambiance == 150 || ambiance == 200 || ambiance == 230);
}

// Digits without a leading zero, at most max: the one written form of a
// number. Moves at past them.
bool read_number(const wchar_t*& at, std::uint64_t max, std::uint64_t& value)
{
  if (*at < L'1' || *at > L'9')
    return false;
  value = 0;
  for (; *at >= L'0' && *at <= L'9'; ++at)
  {
    const auto digit = static_cast<std::uint64_t>(*at - L'0');
    if (value > (max - digit) / 10)
      return false;
    value = value * 10 + digit;
  }
  return true;
}

// " --for=PID.TIME" where at points, if it is there: moves past it. False
// when it starts there but is not in its one form.
bool read_dialog(const wchar_t*& at, bool& named, save_protocol::Dialog& dialog)
{
  static const std::wstring prefix = L" --for=";
  named = std::wstring(at).compare(0, prefix.size(), prefix) == 0;
  if (!named)
    return true;
  at += prefix.size();
  std::uint64_t process_id = 0;
  if (!read_number(at, UINT32_MAX, process_id) || *at++ != L'.' ||
      !read_number(at, UINT64_MAX, dialog.creation_time))
    return false;
  dialog.process_id = static_cast<std::uint32_t>(process_id);
  return true;
}
} // namespace

std::string save_protocol::text_of(const Request& request)
{
  return request.values.to_file_text() + seen_line(request.seen);
}

std::wstring save_protocol::parameters_of(const Request& request, const Dialog& dialog)
{
  // Digits, signs and small letters only: nothing in it needs quoting.
  std::wstring parameters =
      L"--for=" + std::to_wstring(dialog.process_id) + L"." + std::to_wstring(dialog.creation_time);
  const std::string text = text_of(request);
  for (std::size_t start = 0; start < text.size();)
  {
    const std::size_t end = text.find("\r\n", start);
    parameters += L' ';
    parameters += std::wstring(text.begin() + static_cast<std::ptrdiff_t>(start),
                               text.begin() + static_cast<std::ptrdiff_t>(end));
    start = end + 2;
  }
  return parameters;
}

bool save_protocol::request_of_text(const std::string& text, Request& request)
{
  if (text.size() >= input_limit)
    return false;
  // The new values: up to the end of a seventh line.
  std::size_t end = 0;
  for (int line = 0; line < Settings::value_count && end < text.size(); ++line)
  {
    end = text.find("\r\n", end);
    end = end == std::string::npos ? text.size() : end + 2;
  }
  request = {};
  return values_of_text(text.substr(0, end), request.values) &&
         seen_of_line(text.substr(end), request.seen);
}

bool save_protocol::request_of_command_line(const std::wstring& line, Request& request, bool& named,
                                            Dialog& dialog)
{
  // The program's name ends as Windows' own start-up ends it.
  const wchar_t* at = line.c_str();
  if (*at == L'"')
  {
    do
      ++at;
    while (*at != L'\0' && *at != L'"');
    if (*at == L'\0')
      return false;
    ++at;
  }
  else
  {
    while (*at != L'\0' && *at != L' ' && *at != L'\t')
      ++at;
  }
  if (!read_dialog(at, named, dialog))
    return false;
  // Each value after one space: digits, signs and small letters, whose
  // order the text's check then judges.
  std::string text;
  while (*at != L'\0')
  {
    if (*at++ != L' ')
      return false;
    const wchar_t* const value = at;
    while ((*at >= L'0' && *at <= L'9') || (*at >= L'a' && *at <= L'z') || *at == L'-')
      text += static_cast<char>(*at++);
    if (at == value)
      return false;
    text += "\r\n";
    if (text.size() >= input_limit)
      return false;
  }
  return request_of_text(text, request);
}

int save_protocol::save(const Request& request, std::string& reason)
{
  // The record writes the same text back, and tells a damaged file with
  // the values it held.
  const SaveOutcome outcome = request.seen.state == Settings::Seen::State::not_read
                                  ? request.values.save()
                                  : request.values.save(request.seen);
  reason = outcome.reason;
  return exit_code_of(outcome);
}

int save_protocol::exit_code_of(const SaveOutcome& outcome)
{
  if (!outcome.failed())
    return saved;
  if (outcome.kind == SaveOutcome::Kind::changed_since_read)
    return changed_since_read;
  const int number = number_of(outcome.cause);
  return number != 0 ? first_reason + number : not_saved;
}

SaveOutcome save_protocol::outcome_of(int exit_code)
{
  if (exit_code == saved)
    return {};
  if (exit_code > first_reason && exit_code <= first_reason + numbered_count)
    return SaveOutcome::of_cause(numbered[exit_code - first_reason - 1]);
  SaveOutcome outcome{SaveOutcome::Kind::failed, "", Cause::other, {}};
  if (exit_code == refused)
    outcome.reason = refused_reason;
  else if (exit_code == changed_since_read)
    outcome.kind = SaveOutcome::Kind::changed_since_read;
  else if (exit_code == prompt_closed)
    outcome.kind = SaveOutcome::Kind::dismissed;
  else if (exit_code == not_authorised)
    outcome.reason = not_authorised_reason;
  return outcome;
}
