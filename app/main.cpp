#include "main_wnd.h"

#include <gtkmm/main.h>

#ifdef _WIN32
#include "msaa_bridge.h"
#endif

int main(int argc, char* argv[])
{
  Gtk::Main kit(argc, argv, true);
#ifdef _WIN32
  // Before the window, so that its windows answer screen readers.
  install_msaa_bridge();
#endif
  MainWnd window;
  Gtk::Main::run(window);
  return 0;
}
