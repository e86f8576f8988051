#include "main_wnd.h"

#include <gtkmm/main.h>

#ifdef _WIN32
#include "msaa_bridge.h"
#include "toolkit_files_windows.h"
#else
#include <atk/atk.h>

#include <csignal>
#endif

namespace
{
#ifndef _WIN32
// Linux's accessibility bridge (AT-SPI) starts listening to the toolkit a
// few round trips to the screen reader's registry after start-up, and what
// comes before goes unheard. It listens once the toolkit's accessible root
// watches for new windows; without accessibility there is no root, and
// nobody to wait for.
bool toolkit_accessibility_listens()
{
  AtkObject* const root = atk_get_root();
  return root == nullptr ||
         g_signal_has_handler_pending(root, g_signal_lookup("children-changed", ATK_TYPE_OBJECT),
                                      g_quark_from_static_string("add"), FALSE);
}
#endif
} // namespace

int main(int argc, char* argv[])
{
#ifdef _WIN32
  // Before GTK reads its rc files and loads what they name.
  use_installed_toolkit_files();
#endif
  Gtk::Main kit(argc, argv, true);
#ifdef _WIN32
  // Before the window, so that its windows answer screen readers; the
  // system tells them of each new window itself, and the bridge hears every
  // window from the start.
  const msaa::Bridge& bridge = install_msaa_bridge();
  MainWnd window([&bridge] { return msaa_bridge_hears(bridge); });
#else
  // A size limit set on the dialog then fails the save with its reason,
  // instead of killing the dialog halfway through a rewrite.
  std::signal(SIGXFSZ, SIG_IGN);
  MainWnd window(toolkit_accessibility_listens);
#endif
  Gtk::Main::run(window);
  return 0;
}
