#include "admin_save_private.h"

#include "save_protocol.h"

const char* const admin_save_private::helper_failed =
    "l'enregistrement par l'administrateur a echoue";

AdminSave::~AdminSave() { stop(); }

bool AdminSave::start(const Settings& values, const Settings::Seen& seen, const Done& when_done)
{
  // Never a request the helper would refuse (a foreign ambiance level).
  save_protocol::Request checked;
  return !running() &&
         save_protocol::request_of_text(save_protocol::text_of({values, seen}), checked) &&
         start_helper(values, seen, when_done);
}

bool AdminSave::running() const { return helper != nullptr; }

void AdminSave::stop()
{
  watch.disconnect();
  helper.reset();
}

void AdminSave::watch_child(GPid pid)
{
  watch =
      Glib::signal_child_watch().connect(sigc::mem_fun(*this, &AdminSave::on_child_exited), pid);
}

void AdminSave::on_child_exited(GPid, int status)
{
  finish(admin_save_private::outcome_of_exit(*helper, status));
}

void AdminSave::finish(const SaveOutcome& outcome)
{
  watch.disconnect();
  helper.reset();
  // A copy: what it calls may start the next save, which sets done anew.
  const Done tell = done;
  tell(outcome);
}
