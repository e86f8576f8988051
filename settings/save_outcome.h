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
  // What stopped the save, as the file's replacement told it (an errno
  // value or one of its own), or 0: another process is told it by the
  // administrator's save protocol, which numbers the causes.
  int cause = 0;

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
  static SaveOutcome of_cause(int cause);
};

#endif
