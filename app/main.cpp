#include "main_wnd.h"

#include <gtkmm/main.h>

int main(int argc, char* argv[])
{
  Gtk::Main kit(argc, argv, true);
  MainWnd window;
  Gtk::Main::run(window);
  return 0;
}
