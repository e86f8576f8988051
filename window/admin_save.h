#ifndef MIRTAVELONQUIS_ADMIN_SAVE_H
#define MIRTAVELONQUIS_ADMIN_SAVE_H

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
  enum class Outcome
  {
    saved,
    dismissed, // the password prompt was closed: nothing to say
    failed,
  };
  using Done = sigc::slot<void, Outcome, const std::string&>;

  AdminSave() = default;
  AdminSave(const AdminSave&) = delete;
  AdminSave& operator=(const AdminSave&) = delete;
  ~AdminSave();

  // Whether pkexec and the helper are both installed (on Windows: the
  // helper beside the program).
  static bool available();
  // Starts the helper with the file's text; done runs when it has ended.
  bool start(const std::string& text, const Done& done);
  bool running() const;
  // Ends the child, if any, without telling anybody.
  void stop();

private:
  void on_child_exited(GPid pid, int status);

  // Windows: the helper's start, which waits for the prompt's answer on a
  // thread of its own, and hands the outcome back to the main loop.
  struct Launch;
  void on_launched(const Launch& launched);
  std::shared_ptr<Launch> launch;

  GPid child = 0;
  int output = -1;
  Done done;
  sigc::connection watch;
};

#endif
