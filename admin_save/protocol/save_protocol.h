#ifndef MIRTAVELONQUIS_SAVE_PROTOCOL_H
#define MIRTAVELONQUIS_SAVE_PROTOCOL_H

#include "save_outcome.h"
#include "settings.h"

#include <cstddef>
#include <string>

// Between the dialog and the administrator's save helper, the same on both
// platforms. The values go in as the file's text: on Linux on the helper's
// standard input, on Windows on its command line, one value after each
// space. The dialog then adds, on a line of its own, what it saw of the
// file: "absent", or the digest of the file's words. The helper writes only
// while the file still reads so, so that nobody's change made while the
// administrator was asked is lost. The seven new values alone are saved
// whatever the file holds (an administrator's own use, or a dialog that
// could not read the file). The outcome comes back as the helper's exit
// code alone; where a pipe joins the two (Linux), the helper also says its
// reason's words on one line, which may tell more than the code (the values
// a damaged file held).
namespace save_protocol
{
constexpr int saved = 0;
constexpr int not_saved = 1; // for a reason without a number of its own
constexpr int refused = 2;   // the input was no text of the dialog's
// Windows: the dialog that asked, named on the command line, no longer
// waits (its user left while the prompt was up): nothing is written.
constexpr int dialog_gone = 3;
// The file no longer holds the values the dialog read: nothing is written.
constexpr int changed_since_read = 4;
// A save that failed for a numbered reason: this plus its number.
constexpr int first_reason = 15;

extern const char* const refused_reason;
// What the dialog saw where there was no file.
extern const char* const absent;

// The longest text the dialog writes has 43 bytes, and what it saw 66
// more; an input this long is no such text, whatever follows.
constexpr std::size_t input_limit = 128;

// The line that tells the helper what the dialog saw of the file: empty
// when the dialog could not read it.
std::string seen_line(const Settings::Seen& seen);

// Whether text is the dialog's: its new values, alone or followed by what
// it saw of the file, each in its one written form.
bool is_input(const std::string& text);

// The helper's side: saves text if it is exactly what the dialog writes,
// alone or followed by the values it read. Returns the exit code, with the
// words in reason when it is not saved.
int save(const std::string& text, std::string& reason);

// The dialog's side: what the helper's exit code says. The words are the reason's own where its
// number tells it, or empty.
SaveOutcome outcome_of(int exit_code);
} // namespace save_protocol

#endif
