#ifndef MIRTAVELONQUIS_SAVE_OUTCOME_H
#define MIRTAVELONQUIS_SAVE_OUTCOME_H

#include <string>

// What became of a save, the same type from the settings file up to the
// window and across to the administrator's helper and back.
struct SaveOutcome
{
  enum class Kind
  {
    saved,
    // The saver may not write the file: the administrator may.
    needs_administrator,
    // Not saved; the file keeps its old bytes.
    failed,
    // Not saved, and the file may no longer hold its old bytes.
    may_have_changed,
    // Not saved: the administrator's prompt was closed, with nothing to tell.
    dismissed,
    // Not saved: the file no longer holds what the dialog read of it, and
    // keeps what somebody else wrote there.
    changed_since_read,
    // Not saved: the dialog read the file, and the saver can no longer
    // read it, so nobody can tell whether it changed meanwhile.
    unreadable,
  };

  // What stopped a save, by its kind: another process is told it by the
  // administrator's save protocol, which numbers the causes.
  enum class Cause
  {
    none,
    access_denied,
    not_permitted,
    read_only_file_system,
    no_space,
    not_found,
    is_a_folder,
    invalid,
    busy,
    exists,
    input_output,
    read_only_file,
    not_regular_file,
    new_file_aside,
    name_too_long,
    no_memory,
    too_many_open_files,
    too_big,
    not_a_folder,
    damaged_file,
    foreign_link,
    shared_link,
    immutable_file,
    marked_folder,
    too_large,
    stray_name,
    shared_file,
    unsafe_lock,
    rights_kept_changing,
    changed_since_read,
    stopped,
    // Any other: the words tell it, no other process can.
    other,
  };

  Kind kind = Kind::saved;
  // What stopped the save, in the system's words or ours; empty when saved.
  std::string reason;
  Cause cause = Cause::none;

  // What the file held once the save had it to itself, read by the save
  // through its own descriptor: the values a changed or damaged file held
  // come from these bytes, not from another read of the path.
  struct HeldFile
  {
    // Whether the save got as far as the file (a dialog's own save only).
    bool known = false;
    bool present = false;
    // Why its bytes could not be read, or empty.
    std::string unreadable;
    std::string bytes;
  };
  HeldFile file;

  bool failed() const { return kind != Kind::saved; }

  // The outcome a cause stands for, with its words.
  static SaveOutcome of_cause(Cause cause);
};

#endif
