#ifndef MIRTAVELONQUIS_MAIN_WND_H
#define MIRTAVELONQUIS_MAIN_WND_H

#include "admin_save.h"
#include "background_save.h"
#include "merge.h"
#include "settings.h"

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class MainWnd : public Gtk::Window
{
public:
  // screen_readers_hear tells whether a screen reader can hear the window
  // now: what it must hear of the start waits for it.
  explicit MainWnd(std::function<bool()> screen_readers_hear);
  ~MainWnd() override;

protected:
  virtual void on_ok();
  virtual void on_cancel();
  virtual void on_mirror_toggled();
  virtual void on_relative_toggled();
  virtual void on_scroll_toggled();
  virtual void on_right_button_toggled();

  // Escape leaves the dialog as "Annuler" does.
  bool on_window_key_press(GdkEventKey* event);
  void on_save_error_response(int response);
  void on_load_error_response(int response);
  void on_changed_file_response(int response);
  void on_save_done(const SaveOutcome& outcome);
  void start_admin_save();
  void on_admin_save_done(const SaveOutcome& outcome);
  // A file that could not be read is told once, when the window is on
  // the screen and screen readers can hear it (not before, so that the
  // window shows as fast as ever).
  bool on_window_mapped(GdkEventAny* event);
  // Whether to ask again: screen readers cannot hear the window yet.
  bool on_screen_reader_due();
  void tell_screen_readers();
  // The file is busy at the start: read again on the main loop until it is
  // free, Settings::most_wait_ms at most, the controls greyed meanwhile.
  void wait_for_file();
  bool on_load_due();
  // Tells a load that failed or stopped short, once; whether it did.
  bool tell_load_failure();

  // Roles, names and relations for screen readers.
  void name_for_screen_readers();

  void show_ambiance_choice();
  // The controls show the record's values.
  void show_settings();
  // The file changed since it was read: its values where the user changed
  // nothing, the user's own elsewhere, and a message that tells which.
  // held is what the save read of the file, or unknown (the helper's).
  void take_file_changes(const SaveOutcome::HeldFile& held);
  // A modal message over the window, with one button "Fermer".
  void make_message(std::optional<Gtk::MessageDialog>& message, const char* title, const char* text,
                    Gtk::MessageType type, void (MainWnd::*on_response)(int));
  // Told apart: a file that may hold neither the old values nor the new.
  void show_save_error(const SaveOutcome& outcome);
  // The file could not be read to its seventh value when the window opened.
  void show_load_error();
  // The save found a file the user read at the start and can read no more.
  void show_file_unreadable(const std::string& reason);
  // Another program changed the file, which the user cannot read.
  void show_changed_unreadable(const std::string& reason);
  void show_file_changed(const MergedChanges& changes, bool was_there, bool is_there);
  // Each time a message shows, its "Fermer" button has the focus.
  static void present_message(Gtk::MessageDialog& message);
  // While a save runs or the administrator is asked, what is shown is what
  // will be saved; the focus goes back where it was after.
  void set_editable(bool editable);

  Gtk::VBox main_box;
  Gtk::HBox controls_box;
  Gtk::HBox buttons_box;
  Gtk::Label width_label;
  Gtk::Label height_label;
  Gtk::Entry width_entry;
  Gtk::Entry height_entry;
  Gtk::CheckButton mirror_check;
  Gtk::CheckButton relative_check;
  Gtk::CheckButton scroll_check;
  Gtk::CheckButton right_button_check;
  Gtk::Label ambiance_label;
  Gtk::Label separator_label_1;
  Gtk::Label separator_label_2;
  Gtk::RadioButton dark_radio;
  Gtk::RadioButton light_radio;
  Gtk::RadioButton bright_radio;
  Gtk::Button ok_button;
  Gtk::Button cancel_button;
  // Made only when a save or the load fails, so a normal start builds
  // nothing more.
  std::optional<Gtk::MessageDialog> save_error_dialog;
  std::optional<Gtk::MessageDialog> load_error_dialog;
  std::optional<Gtk::MessageDialog> changed_file_dialog;
  // The dialog's own save while it runs, and one the administrator is
  // asked to approve, while it waits.
  BackgroundSave own_save;
  AdminSave admin_save;
  Settings settings;
  // What the window showed of the file when it last read it, to tell the
  // user's changes by, and what it saw of the file, for the check at "OK".
  Settings as_read;
  Settings::LoadOutcome loaded;
  // A save found the file unreadable: "OK" asks the administrator.
  bool unreadable_since_read = false;
  // While the file is busy at the start, and until when it is waited for.
  sigc::connection load_wait;
  gint64 load_until = 0;
  static constexpr int load_pause_ms = 20;
  // The start-up message's time has come.
  bool start_told = false;
  // The control that had the focus when the save started.
  Gtk::Widget* focus_before_save = nullptr;
  std::function<bool()> screen_readers_hear;
  // From the window's map until screen readers hear it: the first idle,
  // then a poll if they cannot yet.
  sigc::connection screen_reader_wait;
  bool screen_reader_polling = false;
  // Whether they could when the window was mapped and took its focus.
  bool heard_at_map = false;
};

#endif
