#ifndef MIRTAVELONQUIS_SAVE_PROTOCOL_H
#define MIRTAVELONQUIS_SAVE_PROTOCOL_H

#include "save_outcome.h"
#include "settings.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Between the dialog and the administrator's save helper, the same on both
// platforms, encoded and decoded here alone.
//
// The request: the new values as the file's text (seven lines ended by a
// carriage return and a line feed), then, on a line of its own, what the
// dialog saw of the file: "absent", or the digest of the file's words. The
// helper writes only while the file still reads so, so that nobody's change
// made while the administrator was asked is lost. The new values alone are
// saved whatever the file holds (an administrator's own use, or a dialog
// that could not read the file). On Linux the text is the helper's standard
// input; on Windows its command line holds the dialog's name,
// --for=PID.TIME, then each value after one space.
//
// The reply: the helper's exit code, and where a pipe joins the two
// (Linux) the reason's words on one line, which may tell more than the
// code (the values a damaged file held). On Linux pkexec's own codes come
// the same way.
namespace save_protocol
{
constexpr int saved = 0;
constexpr int not_saved = 1; // for a cause without a number of its own
constexpr int refused = 2;   // the input was no request of the dialog's
// Windows: the dialog that asked no longer waits (its user left while the
// prompt was up): nothing is written.
constexpr int dialog_gone = 3;
// The file no longer reads as the dialog saw it: nothing is written.
constexpr int changed_since_read = 4;
// A save that failed for a numbered cause: this plus its number.
constexpr int first_reason = 15;
// pkexec's own: its prompt closed, and the approval refused or never asked.
constexpr int prompt_closed = 126;
constexpr int not_authorised = 127;

extern const char* const refused_reason;

// The longest request the dialog makes has 43 bytes of values and 66 of
// what it saw; an input this long is no request, whatever follows.
constexpr std::size_t input_limit = 128;

struct Request
{
  Settings values;
  // Not read: the values are saved whatever the file holds.
  Settings::Seen seen;
};

// Windows: the dialog that asks, by its process id and creation time.
struct Dialog
{
  std::uint32_t process_id = 0;
  std::uint64_t creation_time = 0;
};

// Linux: the helper's standard input.
std::string text_of(const Request& request);
// Windows: the helper's parameters, after its name.
std::wstring parameters_of(const Request& request, const Dialog& dialog);

// The helper's side: whether text or a command line (the program's name
// first, as Windows gives it) is a request in its one written form, the
// new values those the dialog writes. named tells whether the command line
// named the dialog.
bool request_of_text(const std::string& text, Request& request);
bool request_of_command_line(const std::wstring& line, Request& request, bool& named,
                             Dialog& dialog);

// The helper's one way to save. Returns the exit code, with the words in
// reason when it is not saved.
int save(const Request& request, std::string& reason);

// The exit code that tells an outcome, and the outcome an exit code tells
// (its words the cause's own where its number tells it, or empty).
int exit_code_of(const SaveOutcome& outcome);
SaveOutcome outcome_of(int exit_code);
} // namespace save_protocol

#endif
