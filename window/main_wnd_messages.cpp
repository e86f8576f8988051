// The messages over the window, each named by its title for screen
// readers, with one button "Fermer" that has the focus each time.
#include "main_wnd.h"

namespace
{
// The system's words come in the locale's encoding, which may not be UTF-8.
Glib::ustring utf8_text(const std::string& text)
{
  // Text that is already valid UTF-8 goes through untouched, so converting twice does no harm. The
  // -1 makes the check run up to the terminating null.
  if (g_utf8_validate(text.c_str(), -1, nullptr))
    return text;
  gchar* converted = g_locale_to_utf8(text.c_str(), -1, nullptr, nullptr, nullptr);
  // g_locale_to_utf8 returns null when the bytes do not fit the locale either. The original bytes
  // are then repaired, each invalid one replaced by a substitute character, so the caller gets
  // displayable text in every case.
  gchar* valid = g_utf8_make_valid(converted != nullptr ? converted : text.c_str(), -1);
  const Glib::ustring result(valid);
  // Both buffers belong to this function and are freed only after result has copied the text;
  // g_free accepts the null of a failed conversion.
  g_free(valid);
  g_free(converted);
  return result;
}
} // namespace

// Builds the dialog in the caller's optional without showing it: the caller adds the secondary
// text, then calls present_message. The optional must outlive the response signal, whose handler
// hides the dialog through it.
void MainWnd::make_message(std::optional<Gtk::MessageDialog>& message, const char* title,
                           const char* text, Gtk::MessageType type,
                           void (MainWnd::*on_response)(int))
{
  // emplace destroys a dialog already held, so no reference to the earlier one may be kept across
  // this call. The first false turns markup off: "<" or "&" in the text is shown as it is.
  message.emplace(*this, text, false, type, Gtk::BUTTONS_NONE, true);
  message->add_button("Fermer", Gtk::RESPONSE_CLOSE);
  message->set_default_response(Gtk::RESPONSE_CLOSE);
  message->set_title(title);
  // Screen readers name the message by its title, not by its kind.
  message->get_accessible()->set_name(title);
  message->set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  message->signal_response().connect(sigc::mem_fun(*this, on_response));
}

namespace
{
Glib::ustring file_line() { return "Fichier : " + utf8_text(Settings::shown_path()); }

// {"a", "b", "c"} gives "a, b, c"; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names)
{
  std::string text;
  for (const std::string& name : names)
    text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Callers check that lines is not empty, or the heading would stand alone. The lines are appended
// without utf8_text, so they must already be UTF-8.
void add_lines(Glib::ustring& text, const char* heading, const std::vector<std::string>& lines)
{
  text += "\n";
  text += heading;
  for (const std::string& line : lines)
    text += "\n" + line;
}
} // namespace

void MainWnd::show_save_error(const SaveOutcome& outcome)
{
  // Never "not saved" over a file whose bytes may have changed.
  const char* const text = outcome.kind == SaveOutcome::Kind::may_have_changed
                               ? "L'enregistrement a echoue et le fichier a pu etre endommage."
                               : "Les reglages n'ont pas pu etre enregistres.";
  if (!save_error_dialog)
    make_message(save_error_dialog, "Enregistrement impossible", text, Gtk::MESSAGE_ERROR,
                 &MainWnd::on_save_error_response);
  // A dialog kept from an earlier failure may hold the other of the two texts, so it is set again
  // each time.
  save_error_dialog->set_message(text);
  save_error_dialog->set_secondary_text(file_line() + "\nRaison : " + utf8_text(outcome.reason));
  present_message(*save_error_dialog);
}

// Hiding, not resetting the optional: this runs inside the dialog's own response signal, which
// would otherwise lose its dialog midway.
void MainWnd::on_save_error_response(int) { save_error_dialog->hide(); }

void MainWnd::show_load_error()
{
  // "OK" would replace what could not be read with what the window shows.
  make_message(load_error_dialog, "Lecture impossible", "Les reglages n'ont pas pu etre lus.",
               Gtk::MESSAGE_WARNING, &MainWnd::on_load_error_response);
  // A load that failed outright gives its reason; one that stopped partway gives stop.
  Glib::ustring text =
      file_line() + "\nRaison : " + utf8_text(loaded.failed ? loaded.reason : loaded.stop);
  // values_read splits the names in two: at 3, this list covers those before index 3 and the next
  // one starts at index 3. At 0 there is nothing to list here.
  if (loaded.values_read > 0)
    text += "\nLues dans le fichier : " + joined(names_of(0, loaded.values_read));
  text +=
      "\nNon lues, montrees avec leur valeur par defaut : " + joined(names_of(loaded.values_read)) +
      "\n\"OK\" enregistrerait ces valeurs par defaut a la place de celles du fichier.";
  load_error_dialog->set_secondary_text(text);
  present_message(*load_error_dialog);
}

// The optional stays filled after hiding, which is how tell_load_failure knows that the message
// was already told.
void MainWnd::on_load_error_response(int) { load_error_dialog->hide(); }

void MainWnd::show_file_unreadable(const std::string& reason)
{
  // Shares load_error_dialog with show_load_error under another main text, so the dialog is
  // rebuilt, not reused.
  make_message(load_error_dialog, "Lecture impossible", "Le fichier ne peut plus etre lu.",
               Gtk::MESSAGE_WARNING, &MainWnd::on_load_error_response);
  Glib::ustring text =
      file_line() + "\nRaison : " + utf8_text(reason) +
      "\nRien n'a ete enregistre et la fenetre garde ce qu'elle montre : rien ne dit si un autre "
      "programme a modifie le fichier depuis l'ouverture de la fenetre.";
  // The same test as in on_ok, so the administrator is promised only where "OK" would turn to
  // them.
  if (AdminSave::available())
    text += "\n\"OK\" demandera a l'administrateur, qui peut le lire, de l'enregistrer s'il n'a "
            "pas ete modifie.";
  load_error_dialog->set_secondary_text(text);
  present_message(*load_error_dialog);
}

void MainWnd::show_changed_unreadable(const std::string& reason)
{
  make_message(changed_file_dialog, "Fichier modifie",
               "Le fichier a ete modifie par un autre programme depuis l'ouverture de la "
               "fenetre.",
               Gtk::MESSAGE_WARNING, &MainWnd::on_changed_file_response);
  changed_file_dialog->set_secondary_text(
      file_line() + "\nRien n'a ete enregistre. Le fichier ne peut pas etre lu maintenant : " +
      utf8_text(reason) +
      ".\nLa fenetre garde ce qu'elle montre, et \"OK\" n'ecrira pas sur ce que vous n'avez pas "
      "vu.");
  present_message(*changed_file_dialog);
}

// take_file_changes has already replaced loaded and the window's values: loaded.values_read and
// loaded.stop describe the file as it is now, not as it was at opening.
void MainWnd::show_file_changed(const MergedChanges& changes, bool was_there, bool is_there)
{
  const char* title = "Le fichier a ete modifie par un autre programme depuis l'ouverture de la "
                      "fenetre.";
  if (!is_there)
    title = "Le fichier a ete supprime par un autre programme depuis l'ouverture de la fenetre.";
  else if (!was_there)
    title = "Un autre programme a cree le fichier depuis l'ouverture de la fenetre.";
  make_message(changed_file_dialog, "Fichier modifie", title, Gtk::MESSAGE_WARNING,
               &MainWnd::on_changed_file_response);
  Glib::ustring text = file_line() + "\nRien n'a ete enregistre.";
  if (!is_there || loaded.values_read == 0)
  {
    // Nothing in the file to take, nor to tell the user's changes from.
    if (is_there)
      text += "\nLe fichier ne contient aucune valeur lisible (" + utf8_text(loaded.stop) + ").";
    text += "\nLa fenetre garde ce qu'elle montrait, vos changements compris.";
  }
  else
  {
    if (changes.taken.empty())
      text += "\nLe fichier ne change aucun des reglages que vous n'aviez pas changes.";
    else
      add_lines(text, "Repris du fichier, la ou vous n'aviez rien change :", changes.taken);
    if (!changes.unread.empty())
      text += "\nLa lecture du fichier s'arrete avant la fin (" + utf8_text(loaded.stop) +
              ") : " + joined(changes.unread) + " gardent ce que montrait la fenetre.";
    // user_changed separates two cases where kept is empty: the user touched nothing, or chose
    // what the file now holds, such as "Miroir" ticked on both sides.
    if (!changes.user_changed)
      text += "\nVous n'aviez rien change.";
    else if (changes.kept.empty())
      text += "\nVos changements sont deja ceux du fichier.";
    else
      add_lines(text, "Vos changements, gardes, qui different du fichier :", changes.kept);
  }
  text += "\n\"OK\" enregistrera ce que la fenetre montre maintenant.";
  changed_file_dialog->set_secondary_text(text);
  present_message(*changed_file_dialog);
}

void MainWnd::on_changed_file_response(int) { changed_file_dialog->hide(); }

// Serves new and hidden messages alike, since present also shows a hidden window. It returns at
// once, without waiting for the answer, which comes later through the response handler.
void MainWnd::present_message(Gtk::MessageDialog& message)
{
  // Shown again, a message would keep whatever had the focus inside it.
  for (Gtk::Widget* const button : message.get_action_area()->get_children())
    button->grab_focus();
  message.present();
}
