#include "main_wnd.h"

#include <gtkmm/main.h>

#ifdef _WIN32
#include "msaa_bridge.h"
#include "toolkit_files_windows.h"
#else
#include <csignal>
#endif

int main(int argc, char* argv[])
{
#ifdef _WIN32
  // Before GTK reads its rc files and loads what they name.
  use_installed_toolkit_files();
#endif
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
