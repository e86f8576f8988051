// The yardstick: a plain empty gtkmm 2.4 window, started the same way.
#include <gtkmm/main.h>
#include <gtkmm/window.h>

int main(int argc, char* argv[])
{
  Gtk::Main kit(argc, argv, true);
  Gtk::Window window;
  window.set_title("Fenetre vide");
  Gtk::Main::run(window);
  return 0;
}
