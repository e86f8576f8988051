// The messages over the window, each named by its title for screen
// readers, with one button "Fermer" that has the focus each time.
#include "main_wnd.h"

namespace
{
// The system's words come in the locale's encoding, which may not be UTF-8.
Glib::ustring utf8_text(const std::string& text)
{
  if (g_utf8_validate(text.c_str(), -1, nullptr))
    return text;
  gchar* converted = g_locale_to_utf8(text.c_str(), -1, nullptr, nullptr, nullptr);
  gchar* valid = g_utf8_make_valid(converted != nullptr ? converted : text.c_str(), -1);
  const Glib::ustring result(valid);
  g_free(valid);
  g_free(converted);
  return result;
}
} // namespace

void MainWnd::make_message(std::optional<Gtk::MessageDialog>& message, const char* title,
                           const char* text, Gtk::MessageType type,
                           void (MainWnd::*on_response)(int))
{
  message.emplace(*this, text, false, type, Gtk::BUTTONS_NONE, true);
  message->add_button("Fermer", Gtk::RESPONSE_CLOSE);
  message->set_default_response(Gtk::RESPONSE_CLOSE);
  message->set_title(title);
  // Screen readers name the message by its title, not by its kind.
  message->get_accessible()->set_name(title);
  message->set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  message->signal_response().connect(sigc::mem_fun(*this, on_response));
}

void MainWnd::show_save_error(const SaveOutcome& outcome)
{
  // Never "not saved" over a file whose bytes may have changed.
  const char* const text = outcome.kind == SaveOutcome::Kind::may_have_changed
                               ? "L'enregistrement a echoue et le fichier a pu etre endommage."
                               : "Les reglages n'ont pas pu etre enregistres.";
  if (!save_error_dialog)
    make_message(save_error_dialog, "Enregistrement impossible", text, Gtk::MESSAGE_ERROR,
                 &MainWnd::on_save_error_response);
  save_error_dialog->set_message(text);
  save_error_dialog->set_secondary_text(Glib::ustring("Fichier : ") + Settings::path() +
                                        "\nRaison : " + utf8_text(outcome.reason));
  present_message(*save_error_dialog);
}

void MainWnd::on_save_error_response(int) { save_error_dialog->hide(); }

void MainWnd::show_load_error()
{
  // "OK" would replace what could not be read with what the window shows.
  make_message(load_error_dialog, "Lecture impossible", "Les reglages n'ont pas pu etre lus.",
               Gtk::MESSAGE_WARNING, &MainWnd::on_load_error_response);
  load_error_dialog->set_secondary_text(
      Glib::ustring("Fichier : ") + Settings::path() + "\nRaison : " + utf8_text(loaded.reason) +
      "\nLes valeurs non lues sont celles par defaut : \"OK\" les enregistrerait a la place de "
      "celles du fichier.");
  present_message(*load_error_dialog);
}

void MainWnd::on_load_error_response(int) { load_error_dialog->hide(); }

void MainWnd::show_file_changed(const std::vector<std::string>& differences)
{
  if (!changed_file_dialog)
    make_message(changed_file_dialog, "Fichier modifie",
                 "Le fichier a ete modifie par un autre programme depuis l'ouverture de la "
                 "fenetre.",
                 Gtk::MESSAGE_WARNING, &MainWnd::on_changed_file_response);
  Glib::ustring text = Glib::ustring("Fichier : ") + Settings::path() +
                       "\nRien n'a ete enregistre. Les reglages que vous n'avez pas changes "
                       "montrent maintenant les valeurs du fichier.";
  if (differences.empty())
    text += "\nAucun de vos changements ne differe du fichier.";
  else
  {
    text += "\nVos changements, gardes, qui different du fichier :";
    for (const std::string& difference : differences)
      text += "\n" + difference;
  }
  text += "\n\"OK\" enregistrera ce que la fenetre montre.";
  changed_file_dialog->set_secondary_text(text);
  present_message(*changed_file_dialog);
}

void MainWnd::on_changed_file_response(int) { changed_file_dialog->hide(); }

void MainWnd::present_message(Gtk::MessageDialog& message)
{
  // Shown again, a message would keep whatever had the focus inside it.
  for (Gtk::Widget* const button : message.get_action_area()->get_children())
    button->grab_focus();
  message.present();
}
