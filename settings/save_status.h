#ifndef MIRTAVELONQUIS_SAVE_STATUS_H
#define MIRTAVELONQUIS_SAVE_STATUS_H

#include "file_replacement.h"

#include <cerrno>
#include <cstddef>

// How the administrator's save helper ends, for the dialog that started it.
namespace save_status
{
constexpr int saved = 0;
constexpr int not_saved = 1; // for a reason without a code of its own
constexpr int refused = 2;   // the input was no text of the dialog's
constexpr const char* refused_reason = "les valeurs recues ne sont pas celles du dialogue";
// Windows: the dialog that asked, named on the command line, no longer
// waits (its user left while the prompt was up): nothing is written.
constexpr int dialog_gone = 3;
// Linux: the save failed and the file may no longer hold its old bytes
// (Windows tells it by the reason's own code).
constexpr int maybe_damaged = 4;

// The longest text the dialog writes has 43 bytes; an input this long is
// no such text, whatever follows.
constexpr std::size_t input_limit = 64;

// Windows starts the elevated helper without a way to hear what it says:
// there the reason a save failed is its exit code, first_reason plus the
// reason's place in this table.
constexpr int first_reason = 16;
constexpr int reasons[] = {EACCES, EPERM, EROFS,  ENOSPC, ENOENT,
                           EISDIR, EINVAL, EBUSY, EEXIST, EIO,
                           file_replacement::read_only_file, file_replacement::not_regular_file,
                           file_replacement::new_file_aside};
constexpr int reason_count = sizeof reasons / sizeof reasons[0];

// The exit code for the outcome of a replacement.
constexpr int for_error(int error)
{
  if (error == 0)
    return saved;
  for (int i = 0; i < reason_count; ++i)
    if (reasons[i] == error)
      return first_reason + i;
  return not_saved;
}

// Whether an exit code carries a reason, and which.
constexpr bool has_reason(int code) { return code >= first_reason && code < first_reason + reason_count; }
constexpr int error_of(int code) { return reasons[code - first_reason]; }
} // namespace save_status

#endif
