#ifndef MIRTAVELONQUIS_SAVE_PROTOCOL_H
#define MIRTAVELONQUIS_SAVE_PROTOCOL_H

#include "save_outcome.h"

#include <cstddef>
#include <string>

// Between the dialog and the administrator's save helper, the same on both
// platforms. The values go in as the file's text: on Linux on the helper's
// standard input, on Windows on its command line, one value after each
// space. The outcome comes back as the helper's exit code alone; where a
// pipe joins the two (Linux), the helper also says its reason's words on
// one line, which may tell more than the code (the values a damaged file
// held).
namespace save_protocol
{
constexpr int saved = 0;
constexpr int not_saved = 1; // for a reason without a number of its own
constexpr int refused = 2;   // the input was no text of the dialog's
// Windows: the dialog that asked, named on the command line, no longer
// waits (its user left while the prompt was up): nothing is written.
constexpr int dialog_gone = 3;
// A save that failed for a numbered reason: this plus its number.
constexpr int first_reason = 15;

extern const char* const refused_reason;

// The longest text the dialog writes has 43 bytes; an input this long is
// no such text, whatever follows.
constexpr std::size_t input_limit = 64;

// The helper's side: saves text if it is exactly what the dialog writes.
// Returns the exit code, with the words in reason when it is not saved.
int save(const std::string& text, std::string& reason);

// The dialog's side: what the helper's exit code says, never that the
// administrator is needed. The words are the reason's own where its number
// tells it, or empty.
SaveOutcome outcome_of(int exit_code);
} // namespace save_protocol

#endif
