#ifndef MIRTAVELONQUIS_BACKGROUND_SAVE_H
#define MIRTAVELONQUIS_BACKGROUND_SAVE_H

#include "settings.h"

#include <glibmm/dispatcher.h>

#include <atomic>
#include <thread>

// The dialog's own save, run off the main loop: while it waits for another
// save, the window redraws, answers screen readers and takes "Annuler".
// How it ended is told on the main loop.
class BackgroundSave
{
public:
  using Done = sigc::slot<void, const SaveOutcome&>;

  BackgroundSave();
  BackgroundSave(const BackgroundSave&) = delete;
  BackgroundSave& operator=(const BackgroundSave&) = delete;
  // Stops a save still waiting, and waits for its thread, which writes
  // nothing once stopped.
  ~BackgroundSave();

  // Saves values while the file still reads as the dialog saw it; done
  // runs on the main loop when the save has ended.
  bool start(const Settings& values, const Settings::Seen& seen, const Done& done);
  bool running() const;
  // Ends the wait of a save still waiting, without telling anybody.
  void stop();

private:
  void on_finished();
  void join();

  Glib::Dispatcher finished;
  std::atomic<bool> stopping{false};
  std::thread worker;
  // Set by the worker before it tells the main loop.
  SaveOutcome outcome;
  Done done;
  bool busy = false;
};

#endif
