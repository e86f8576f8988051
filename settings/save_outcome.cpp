#include "save_outcome_private.h"

#include "file_replacement.h"

#include <cerrno>

namespace
{
// The numbered reasons, number 1 first. New ones go at the end: a helper
// and a dialog of different builds still agree on the older numbers.
constexpr int numbered[] = {EACCES,
                            EPERM,
                            EROFS,
                            ENOSPC,
                            ENOENT,
                            EISDIR,
                            EINVAL,
                            EBUSY,
                            EEXIST,
                            EIO,
                            file_replacement::read_only_file,
                            file_replacement::not_regular_file,
                            file_replacement::new_file_aside,
                            ENAMETOOLONG,
                            ENOMEM,
                            EMFILE,
                            EFBIG,
                            ENOTDIR,
                            file_replacement::damaged_file,
                            file_replacement::foreign_link,
                            file_replacement::shared_link,
                            file_replacement::immutable_file,
                            file_replacement::marked_folder,
                            file_replacement::too_large,
                            file_replacement::stray_name,
                            file_replacement::shared_file};
constexpr int count = sizeof numbered / sizeof numbered[0];

int number_of(int error)
{
  for (int i = 0; i < count; ++i)
    if (numbered[i] == error)
      return i + 1;
  return 0;
}
} // namespace

const int SaveOutcome::reason_count = count;

SaveOutcome save_outcome_of_error(int error)
{
  if (error == 0)
    return {};
  SaveOutcome outcome;
  if (error == EACCES || error == EPERM)
    outcome.kind = SaveOutcome::Kind::needs_administrator;
  else if (file_replacement::may_have_changed(error))
    outcome.kind = SaveOutcome::Kind::may_have_changed;
  else if (error == file_replacement::changed_since_read)
    outcome.kind = SaveOutcome::Kind::changed_since_read;
  else
    outcome.kind = SaveOutcome::Kind::failed;
  outcome.reason = file_replacement::reason(error);
  outcome.reason_number = number_of(error);
  return outcome;
}

SaveOutcome SaveOutcome::of_reason_number(int number)
{
  if (number < 1 || number > count)
    return {Kind::failed, "", 0};
  return save_outcome_of_error(numbered[number - 1]);
}
