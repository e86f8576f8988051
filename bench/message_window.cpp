// The yardstick of the start-up message: a plain gtkmm 2.4 window holding
// the dialog's controls (nothing read, nothing connected) that shows the
// dialog's texts in a plain message over itself at the first idle after
// it is mapped. Usage: message_window controls|empty SETTINGS_FILE
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/window.h>

#include <cstring>
#include <optional>

namespace
{
// The dialog's controls in its order, in its fonts.
void add_controls(Gtk::Window& window)
{
  // A size with no family, so each widget keeps the theme's typeface and takes only the 10 points
  // from here.
  const Pango::FontDescription font("10");
  auto* const rows = Gtk::manage(new Gtk::VBox(false, 0));
  auto* const controls = Gtk::manage(new Gtk::HBox(false, 0));
  auto* const buttons = Gtk::manage(new Gtk::HBox(false, 0));
  window.add(*rows);
  rows->pack_start(*controls, Gtk::PACK_SHRINK, 2);
  rows->pack_start(*buttons, Gtk::PACK_SHRINK, 2);
  controls->set_size_request(-1, 100);
  // Every widget goes through here: manage hands it to its box, which destroys it, so the bare new
  // in the calls below needs no delete. own_font false leaves the theme's font alone, as for
  // "Bouton droit".
  auto put = [&](Gtk::Widget* widget, Gtk::HBox& box, guint padding, bool own_font = true) {
    if (own_font)
      widget->modify_font(font);
    box.pack_start(*Gtk::manage(widget), Gtk::PACK_SHRINK, padding);
  };
  put(new Gtk::Label("Largeur"), *controls, 2);
  put(new Gtk::Entry, *controls, 2);
  put(new Gtk::Label("Hauteur"), *controls, 2);
  put(new Gtk::Entry, *controls, 2);
  put(new Gtk::Label("-"), *controls, 20);
  for (const char* label : {"Miroir", "Relatif", "Scroll"})
    put(new Gtk::CheckButton(label), *controls, 2);
  put(new Gtk::CheckButton("Bouton droit"), *controls, 2, false);
  put(new Gtk::Label("-"), *controls, 20);
  put(new Gtk::Label("Ambiance"), *controls, 20);
  // Starts empty: the first button founds the group and the next two join it, so that only one of
  // the three can be active.
  Gtk::RadioButtonGroup group;
  for (const char* label : {"Sombre", "Claire", "lumineuse"})
    put(new Gtk::RadioButton(group, label), *controls, 2);
  for (const char* label : {"OK", "Annuler"})
  {
    auto* const button = new Gtk::Button(label);
    button->set_size_request(100, 30);
    put(button, *buttons, 20);
  }
  // Shows the boxes and what they hold, but not the window, which Gtk::Main::run shows.
  rows->show_all();
}
} // namespace

int main(int argc, char* argv[])
{
  Gtk::Main kit(argc, argv, true);
  Gtk::Window window;
  window.set_title("Fenetre vide");
  // Checked after Gtk::Main, which takes GTK's own options out of argc and argv: what remains must
  // be the program's name and its two arguments.
  if (argc != 3)
    return 2;
  if (std::strcmp(argv[1], "empty") != 0)
  {
    window.set_resizable(false);
    add_controls(window);
  }
  // Empty until the idle callback fills it. It lives out here because the message must outlast
  // that callback, and after window so that it is destroyed first.
  std::optional<Gtk::MessageDialog> message;
  window.signal_map_event().connect([&](GdkEventAny*) {
    // Waits until the main loop has nothing more urgent to do, once for each mapping; false below
    // lets the map event go on to other handlers.
    Glib::signal_idle().connect_once([&] {
      message.emplace(window, "Les reglages n'ont pas pu etre lus.", false, Gtk::MESSAGE_WARNING,
                      Gtk::BUTTONS_NONE, true);
      message->set_secondary_text(
          Glib::ustring("Fichier : ") + argv[2] +
          "\nRaison : Is a directory\nLes valeurs non lues sont celles par defaut : \"OK\" les "
          "enregistrerait a la place de celles du fichier.");
      message->add_button("Fermer", Gtk::RESPONSE_CLOSE);
      message->set_title("Lecture impossible");
      // Shows the message and returns at once, where run() would start a loop inside this
      // callback.
      message->present();
    });
    return false;
  });
  Gtk::Main::run(window);
  return 0;
}
