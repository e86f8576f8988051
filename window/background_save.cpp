#include "background_save.h"

BackgroundSave::BackgroundSave()
{
  finished.connect(sigc::mem_fun(*this, &BackgroundSave::on_finished));
}

BackgroundSave::~BackgroundSave()
{
  stopping = true;
  join();
}

bool BackgroundSave::running() const { return busy; }

bool BackgroundSave::start(const Settings& values, const Settings::Seen& seen,
                           const Done& when_done)
{
  if (busy)
    return false;
  join();
  stopping = false;
  done = when_done;
  busy = true;
  try
  {
    worker = std::thread([this, values, seen] {
      outcome = values.save(seen, &stopping);
      finished.emit();
    });
  }
  catch (const std::system_error&)
  {
    // No thread to be had: never saved on the main loop, which a wait
    // for the lock would stop.
    busy = false;
    done = Done();
    return false;
  }
  return true;
}

void BackgroundSave::stop()
{
  stopping = true;
  done = Done();
}

void BackgroundSave::join()
{
  if (worker.joinable())
    worker.join();
}

void BackgroundSave::on_finished()
{
  join();
  busy = false;
  // A copy: what it calls may start the next save.
  const Done tell = done;
  done = Done();
  if (!stopping && tell)
    tell(outcome);
}
