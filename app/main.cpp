#include "main_wnd.h"

#include <gtkmm/main.h>

#ifdef _WIN32
#include "msaa_bridge.h"
#else
#include <csignal>
#endif

int main(int argc, char* argv[])
{
  Gtk::Main kit(argc, argv, true);
#ifdef _WIN32
  // Before the window, so that its windows answer screen readers.
  install_msaa_bridge();
#else
  // A size limit set on the dialog then fails the save with its reason,
  // instead of killing the dialog halfway through a rewrite.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  MainWnd window;
  Gtk::Main::run(window);
  return 0;
}
