// The yardstick of the start-up message: a plain gtkmm 2.4 window that
// shows a plain message over itself at the first idle after it is mapped.
#include <gtkmm/main.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <optional>

int main(int argc, char* argv[])
{
  Gtk::Main kit(argc, argv, true);
  Gtk::Window window;
  window.set_title("Fenetre vide");
  std::optional<Gtk::MessageDialog> message;
  window.signal_map_event().connect([&](GdkEventAny*) {
    Glib::signal_idle().connect_once([&] {
      message.emplace(window, "Les reglages n'ont pas pu etre lus.", false, Gtk::MESSAGE_WARNING,
                      Gtk::BUTTONS_NONE, true);
      message->add_button("Fermer", Gtk::RESPONSE_CLOSE);
      message->set_title("Lecture impossible");
      message->present();
    });
    return false;
  });
  Gtk::Main::run(window);
  return 0;
}
