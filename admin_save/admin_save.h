#ifndef MIRTAVELONQUIS_ADMIN_SAVE_H
#define MIRTAVELONQUIS_ADMIN_SAVE_H

#include "save_outcome.h"
#include "settings.h"

#include <glibmm/main.h>

#include <memory>
#include <string>

// Saving the settings file with the administrator's approval: the text goes
// to the save helper, run by pkexec or started elevated by Windows, and the
// window is told how it ended once the child is gone, without waiting for
// it meanwhile.
class AdminSave
{
public:
  // Saved, dismissed (the prompt was closed), failed or may have changed
  // the file, with the reason's words.
  using Done = sigc::slot<void, const SaveOutcome&>;

  AdminSave() = default;
  AdminSave(const AdminSave&) = delete;
  AdminSave& operator=(const AdminSave&) = delete;
  ~AdminSave();

  // Whether pkexec and the helper are both installed (on Windows: the
  // helper beside the program).
  static bool available();
  // Starts the helper with the values to save and, when the save is to
  // keep a change made meanwhile, what the dialog saw of the file (none
  // when it could not read it); done runs when it has ended.
  bool start(const Settings& values, const Settings::Seen& seen, const Done& done);
  bool running() const;
  // Ends the child, if any, without telling anybody.
  void stop();

  // The helper while it runs, each platform's own (admin_save_private.h);
  // ending it ends the child, if it still runs, without telling anybody.
  struct Helper;
  struct End
  {
    void operator()(Helper* helper) const;
  };

private:
  // Each platform's start, with the request encoded its way.
  bool start_helper(const Settings& values, const Settings::Seen& seen, const Done& done);
  void watch_child(GPid pid);
  void on_child_exited(GPid pid, int status);
  void finish(const SaveOutcome& outcome);

  std::unique_ptr<Helper, End> helper;
  Done done;
  sigc::connection watch;
};

#endif
