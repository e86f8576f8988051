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

  Kind kind = Kind::saved;
  // What stopped the save, in the system's words or ours; empty when saved.
  std::string reason;
  // The reason as a number from 1 to reason_count, so that another process
  // can tell it by its exit code alone; 0 for a reason without one.
  int reason_number = 0;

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

  // How many reasons have a number.
  static const int reason_count;
  // The outcome a reason number stands for, with its words.
  static SaveOutcome of_reason_number(int number);
};

#endif
