// The toolkit's own files from the install folder only. Left to itself,
// GTK reads C:\ProgramData\gtk-2.0\gtkrc, which any user may write, and an
// rc file names the modules and theme engines GTK loads, by absolute path
// if it likes: one user's file would run code in every user's dialog.
#include "toolkit_files_windows.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <libintl.h>

#include <initializer_list>

void use_installed_toolkit_files()
{
  // The folder holding bin\, found as GTK finds its own lib\ and share\.
  gchar* const top = g_win32_get_package_installation_directory_of_module(nullptr);
  gchar* const rc_file = top != nullptr ? g_build_filename(top, "etc", "gtk-2.0", "gtkrc", nullptr)
                                        : nullptr;
  // The user's own list replaces GTK's defaults, ours included, as GTK
  // documents; without one, ours alone (none if the folder is unknown).
  if (g_getenv("GTK2_RC_FILES") == nullptr)
  {
    gchar* files[] = {rc_file, nullptr};
    gtk_rc_set_default_files(files);
  }
  g_free(rc_file);
  if (top == nullptr)
    return;

  // GLib's shared data folders, where GTK looks for icon themes, are
  // otherwise C:\ProgramData and C:\Users\Public\Documents, which any user
  // may write; folders the user names stay.
  gchar* const share = g_build_filename(top, "share", nullptr);
  g_setenv("XDG_DATA_DIRS", share, FALSE);

  // A domain nobody binds is looked up in the folder the toolkit was built
  // in, which on the user's machine is a folder at a drive's root that any
  // user may make: GLib reads the program's own domain, and ATK does not
  // bind its domain.
  // Named as GTK names its own, in the system's code page (a short name
  // where the folder's has letters it lacks): the default domain bound by
  // its wide name turns GLib's translations of the toolkit's words off.
  gchar* const locale = g_build_filename(share, "locale", nullptr);
  gchar* const system_locale = g_win32_locale_filename_from_utf8(locale);
  if (system_locale != nullptr)
    for (const char* const domain : {"messages", "at-spi2-core"})
      bindtextdomain(domain, system_locale);
  g_free(system_locale);
  g_free(locale);
  g_free(share);
  g_free(top);
}
