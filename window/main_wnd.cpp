#include "main_wnd.h"

#include "entry_conversion.h"
#include "merge.h"

#include <atkmm/object.h>
#include <atkmm/relationset.h>
#include <gdk/gdkkeysyms.h>

#include <utility>

namespace
{
Glib::ustring decimal_text(std::int32_t value)
{
  return Glib::Ascii::dtostr(static_cast<double>(value));
}

} // namespace

MainWnd::MainWnd(std::function<bool()> screen_readers_hear)
    : Gtk::Window(Gtk::WINDOW_TOPLEVEL), main_box(false, 0), controls_box(false, 0),
      buttons_box(false, 0), width_label("Largeur", false), height_label("Hauteur", false),
      mirror_check("Miroir", false), relative_check("Relatif", false),
      scroll_check("Scroll", false), right_button_check("Bouton droit", false),
      ambiance_label("Ambiance", false), separator_label_1("-", false),
      separator_label_2("-", false), dark_radio("Sombre", false), light_radio("Claire", false),
      bright_radio("lumineuse", false), ok_button("OK", false), cancel_button("Annuler", false),
      screen_readers_hear(std::move(screen_readers_hear))
{
  set_title("Reglage de Mirtavelonquis");
  set_resizable(false);

  {
    const Pango::FontDescription font("10");
    // "Bouton droit" is left out on purpose: it keeps the theme's font.
    Gtk::Widget* const fonted[] = {&width_label,    &width_entry,       &height_entry,
                                   &height_label,   &mirror_check,      &relative_check,
                                   &scroll_check,   &separator_label_1, &separator_label_2,
                                   &ambiance_label, &dark_radio,        &light_radio,
                                   &bright_radio};
    for (Gtk::Widget* widget : fonted)
      widget->modify_font(font);

    add(main_box);
    main_box.pack_start(controls_box, Gtk::PACK_SHRINK, 2);
    main_box.pack_start(buttons_box, Gtk::PACK_SHRINK, 2);
    controls_box.set_size_request(-1, 100);

    controls_box.pack_start(width_label, Gtk::PACK_SHRINK, 2);
    controls_box.pack_start(width_entry, Gtk::PACK_SHRINK, 2);
    controls_box.pack_start(height_label, Gtk::PACK_SHRINK, 2);
    controls_box.pack_start(height_entry, Gtk::PACK_SHRINK, 2);
    controls_box.pack_start(separator_label_1, Gtk::PACK_SHRINK, 20);
    controls_box.pack_start(mirror_check, Gtk::PACK_SHRINK, 2);
    controls_box.pack_start(relative_check, Gtk::PACK_SHRINK, 2);
    controls_box.pack_start(scroll_check, Gtk::PACK_SHRINK, 2);
    controls_box.pack_start(right_button_check, Gtk::PACK_SHRINK, 2);
    controls_box.pack_start(separator_label_2, Gtk::PACK_SHRINK, 20);
    controls_box.pack_start(ambiance_label, Gtk::PACK_SHRINK, 20);
    controls_box.pack_start(dark_radio, Gtk::PACK_SHRINK, 2);
    controls_box.pack_start(light_radio, Gtk::PACK_SHRINK, 2);
    controls_box.pack_start(bright_radio, Gtk::PACK_SHRINK, 2);

    Gtk::RadioButtonGroup group;
    dark_radio.set_group(group);
    light_radio.set_group(group);
    bright_radio.set_group(group);

    buttons_box.pack_start(ok_button, Gtk::PACK_SHRINK, 20);
    buttons_box.pack_start(cancel_button, Gtk::PACK_SHRINK, 20);
    ok_button.set_size_request(100, 30);
    cancel_button.set_size_request(100, 30);
    ok_button.modify_font(font);
    cancel_button.modify_font(font);
  }

  show_all_children(true);

  mirror_check.signal_toggled().connect(sigc::mem_fun(*this, &MainWnd::on_mirror_toggled));
  relative_check.signal_toggled().connect(sigc::mem_fun(*this, &MainWnd::on_relative_toggled));
  scroll_check.signal_toggled().connect(sigc::mem_fun(*this, &MainWnd::on_scroll_toggled));
  right_button_check.signal_toggled().connect(
      sigc::mem_fun(*this, &MainWnd::on_right_button_toggled));
  // A pointer press acts at once. GTK+ 2 never emits "pressed" for Space or
  // Enter, which emit "activate" (then "clicked" on release): "activate" is
  // the keyboard's one way in, and "clicked" stays unconnected so that a
  // pointer release does not act a second time.
  ok_button.signal_pressed().connect(sigc::mem_fun(*this, &MainWnd::on_ok));
  cancel_button.signal_pressed().connect(sigc::mem_fun(*this, &MainWnd::on_cancel));
  ok_button.signal_activate().connect(sigc::mem_fun(*this, &MainWnd::on_ok));
  cancel_button.signal_activate().connect(sigc::mem_fun(*this, &MainWnd::on_cancel));
  signal_key_press_event().connect(sigc::mem_fun(*this, &MainWnd::on_window_key_press));

  loaded = settings.load();
  as_read = settings;
  if (loaded.busy)
    wait_for_file();
  signal_map_event().connect(sigc::mem_fun(*this, &MainWnd::on_window_mapped));
  show_settings();

  // Last, once the entries hold their texts: an accessible object made
  // before would tell a screen reader those texts as newly typed.
  name_for_screen_readers();
}

void MainWnd::name_for_screen_readers()
{
  // A settings dialog, announced by its title as it opens.
  get_accessible()->set_role(Atk::ROLE_DIALOG);
  // Each entry is announced by its label (a label-for relation; no mnemonic
  // comes with it, since the texts take none), and the two "-" are taken
  // for what they are.
  width_label.set_mnemonic_widget(width_entry);
  height_label.set_mnemonic_widget(height_entry);
  width_entry.get_accessible()->set_name("Largeur");
  height_entry.get_accessible()->set_name("Hauteur");
  for (Gtk::Label* separator : {&separator_label_1, &separator_label_2})
  {
    separator->get_accessible()->set_role(Atk::ROLE_SEPARATOR);
    separator->get_accessible()->set_name("");
  }
  // "Ambiance" names the radio buttons' group, told on reaching it.
  const Glib::RefPtr<Atk::Object> ambiance = ambiance_label.get_accessible();
  for (Gtk::RadioButton* radio : {&dark_radio, &light_radio, &bright_radio})
  {
    // The toolkit adds the group's members on its first look at the
    // relations, and complains if it finds another one there already.
    radio->get_accessible()->get_relation_set();
    radio->get_accessible()->add_relationship(Atk::RELATION_LABELLED_BY, ambiance);
    ambiance->add_relationship(Atk::RELATION_LABEL_FOR, radio->get_accessible());
  }
}

MainWnd::~MainWnd() = default;

void MainWnd::show_ambiance_choice()
{
  const std::int32_t choice = settings.get_ambiance_choice();
  if (choice == 0)
    dark_radio.set_active(true);
  else if (choice == 1)
    light_radio.set_active(true);
  else
    bright_radio.set_active(true);
}

void MainWnd::show_settings()
{
  show_ambiance_choice();
  height_entry.set_text(decimal_text(settings.get_height()));
  width_entry.set_text(decimal_text(settings.get_width()));
  mirror_check.set_active(settings.mirror);
  relative_check.set_active(settings.relative);
  scroll_check.set_active(settings.scroll);
  right_button_check.set_active(settings.right_button);
}

void MainWnd::on_ok()
{
  if (own_save.running() || admin_save.running())
    return; // the text is already on its way
  settings.set_width(entry_text_to_int(width_entry.get_text().raw()));
  settings.set_height(entry_text_to_int(height_entry.get_text().raw()));
  if (dark_radio.get_active())
    settings.set_ambiance_choice(0);
  else if (light_radio.get_active())
    settings.set_ambiance_choice(1);
  else if (bright_radio.get_active())
    settings.set_ambiance_choice(2);

  // A file the user can no longer read goes to the administrator, who can
  // check it against what the window was opened with.
  if (unreadable_since_read && AdminSave::available())
  {
    start_admin_save();
    return;
  }
  // Somebody else may have written the file since it was read: the save
  // then writes nothing, and the window shows what they wrote. It runs off
  // the main loop, since it may wait for another save.
  if (own_save.start(settings, loaded.seen, sigc::mem_fun(*this, &MainWnd::on_save_done)))
    set_editable(false);
  else
    show_save_error({SaveOutcome::Kind::failed,
                     "le systeme n'a pas pu lancer l'enregistrement",
                     SaveOutcome::Cause::other,
                     {}});
}

void MainWnd::start_admin_save()
{
  // The helper makes the save as root, checking the file against what the
  // dialog saw of it; root reads what the user could not, so a file the
  // user never read is not checked.
  const bool started =
      admin_save.start(settings, loaded.seen, sigc::mem_fun(*this, &MainWnd::on_admin_save_done));
  // From "OK", or on from the user's own save, whose controls are greyed.
  if (started != !ok_button.get_sensitive())
    set_editable(!started);
  if (!started)
    show_save_error({SaveOutcome::Kind::failed,
                     "le systeme n'a pas pu demander l'enregistrement a l'administrateur",
                     SaveOutcome::Cause::other,
                     {}});
}

void MainWnd::on_save_done(const SaveOutcome& outcome)
{
  if (!outcome.failed())
  {
    hide();
    return;
  }
  // A system-wide file the user may not write: the administrator may
  // approve the save.
  if (outcome.kind == SaveOutcome::Kind::needs_administrator && AdminSave::available())
  {
    start_admin_save();
    return;
  }
  set_editable(true);
  if (outcome.kind == SaveOutcome::Kind::changed_since_read)
    take_file_changes(outcome.file);
  else if (outcome.kind == SaveOutcome::Kind::unreadable)
  {
    unreadable_since_read = true;
    show_file_unreadable(outcome.reason);
  }
  else if (outcome.kind != SaveOutcome::Kind::dismissed)
    // The window stays with the user's values, to try again or leave.
    show_save_error(outcome);
}

void MainWnd::wait_for_file()
{
  // Held by a save of ours, or by another program: read again until it is
  // free, without holding the window back meanwhile.
  load_until = g_get_monotonic_time() + gint64{Settings::most_wait_ms} * 1000;
  set_editable(false);
  load_wait =
      Glib::signal_timeout().connect(sigc::mem_fun(*this, &MainWnd::on_load_due), load_pause_ms);
}

bool MainWnd::on_load_due()
{
  Settings file;
  const Settings::LoadOutcome now = file.load();
  if (now.busy && g_get_monotonic_time() < load_until)
    return true;
  settings = file;
  as_read = file;
  loaded = now;
  show_settings();
  set_editable(true);
  if (start_told)
    tell_load_failure();
  return false;
}

bool MainWnd::tell_load_failure()
{
  if (!(loaded.failed || loaded.incomplete()) || load_error_dialog)
    return false;
  show_load_error();
  return true;
}

void MainWnd::on_cancel()
{
  load_wait.disconnect();
  own_save.stop();
  admin_save.stop();
  hide();
}

void MainWnd::on_admin_save_done(const SaveOutcome& outcome)
{
  if (!outcome.failed())
  {
    hide();
    return;
  }
  set_editable(true);
  if (outcome.kind == SaveOutcome::Kind::changed_since_read)
    take_file_changes(outcome.file);
  else if (outcome.kind != SaveOutcome::Kind::dismissed)
    show_save_error(outcome);
}

void MainWnd::take_file_changes(const SaveOutcome::HeldFile& held)
{
  // What the file holds now, as the save read it under its lock, or, from
  // the helper, as the user can read it (never waiting on the main loop);
  // the next "OK" is checked against it.
  Settings file;
  const Settings::LoadOutcome now = held.known ? file.load_held(held) : file.load();
  if (now.failed)
  {
    // Nothing the user could see: what the window shows stays, and so does
    // what it was read from, so that "OK" never writes over it unseen.
    show_changed_unreadable(now.reason);
    return;
  }
  const bool was_there = loaded.seen.state != Settings::Seen::State::absent;
  const bool is_there = now.seen.state != Settings::Seen::State::absent;
  const MergedChanges changes = merge_changes(as_read, settings, file, now.values_read);
  settings = changes.merged;
  as_read = changes.as_read;
  loaded = now;
  unreadable_since_read = false;
  show_settings();
  show_file_changed(changes, was_there, is_there);
}

void MainWnd::set_editable(bool editable)
{
  if (!editable)
    focus_before_save = get_focus();
  controls_box.set_sensitive(editable);
  ok_button.set_sensitive(editable);
  // The focus left the controls while they could not be used.
  if (editable && focus_before_save != nullptr)
    focus_before_save->grab_focus();
}

bool MainWnd::on_window_mapped(GdkEventAny*)
{
  // What a screen reader must hear of the start is told at the first idle
  // if one can hear the window by then; told anyway after two seconds.
  if (!screen_reader_wait.connected())
  {
    heard_at_map = screen_readers_hear();
    screen_reader_wait = Glib::signal_idle().connect(
        sigc::mem_fun(*this, &MainWnd::on_screen_reader_due), Glib::PRIORITY_DEFAULT_IDLE);
    Glib::signal_timeout().connect_once(sigc::mem_fun(*this, &MainWnd::tell_screen_readers), 2000);
  }
  return false;
}

bool MainWnd::on_screen_reader_due()
{
  if (screen_readers_hear())
  {
    tell_screen_readers();
    return false;
  }
  // Not yet: asked again after every other pending work, the replies a
  // bridge waits for included, without spinning on the idle.
  if (!screen_reader_polling)
  {
    screen_reader_polling = true;
    screen_reader_wait = Glib::signal_timeout().connect(
        sigc::mem_fun(*this, &MainWnd::on_screen_reader_due), 10, Glib::PRIORITY_DEFAULT_IDLE);
    return false;
  }
  return true;
}

void MainWnd::tell_screen_readers()
{
  if (!screen_reader_wait.connected())
    return; // told already
  screen_reader_wait.disconnect();
  // A file that could not be read is told once the window is on the
  // screen (and read, if it waits for the file); the message takes the
  // focus.
  start_told = true;
  if (!load_wait.connected() && tell_load_failure())
    return;
  // The focus the window took before screen readers could hear it went
  // unheard; told again, it is heard once (a screen reader ignores the
  // same focus).
  if (heard_at_map)
    return;
  Gtk::Widget* const focus = get_focus();
  if (focus != nullptr && property_has_toplevel_focus().get_value())
    atk_object_notify_state_change(focus->get_accessible()->gobj(), ATK_STATE_FOCUSED, TRUE);
}

void MainWnd::on_mirror_toggled() { settings.set_mirror(mirror_check.get_active()); }
void MainWnd::on_relative_toggled() { settings.set_relative(relative_check.get_active()); }
void MainWnd::on_scroll_toggled() { settings.set_scroll(scroll_check.get_active()); }
void MainWnd::on_right_button_toggled()
{
  settings.set_right_button(right_button_check.get_active());
}

bool MainWnd::on_window_key_press(GdkEventKey* event)
{
  if (event->keyval != GDK_Escape)
    return false;
  on_cancel();
  return true;
}
