#include "msaa_bridge.h"

#include "accessible.h"

#include <commctrl.h>
#include <gdk/gdkwin32.h>
#include <oleacc.h>

#include <cstring>

namespace
{
constexpr UINT_PTR subclass_id = 1;

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                  UINT_PTR, DWORD_PTR window)
{
  if (message == WM_GETOBJECT && static_cast<LONG>(static_cast<DWORD>(lparam)) == OBJID_CLIENT)
  {
    // Wine sends 0xffffffff where Windows sends 0.
    const WPARAM flags = static_cast<DWORD>(wparam) == 0xffffffff ? 0 : wparam;
    const LRESULT result = msaa::client_object(reinterpret_cast<GtkWidget*>(window), flags);
    if (result > 0)
      return result;
  }
  else if (message == WM_NCDESTROY)
    RemoveWindowSubclass(hwnd, window_procedure, subclass_id);
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

GtkWidget* emitter(const GValue* values)
{
  return GTK_WIDGET(g_value_get_object(&values[0]));
}

bool is_top_level_window(GtkWidget* widget)
{
  return GTK_IS_WINDOW(widget) && gtk_widget_is_toplevel(widget);
}

// Each top-level window answers for itself from the moment Windows has
// made it; the window lives as long as the subclass does.
gboolean on_realize(GSignalInvocationHint*, guint, const GValue* values, gpointer)
{
  GtkWidget* const widget = emitter(values);
  if (is_top_level_window(widget))
    if (const HWND hwnd = gdk_win32_window_get_impl_hwnd(gtk_widget_get_window(widget)))
      SetWindowSubclass(hwnd, window_procedure, subclass_id, reinterpret_cast<DWORD_PTR>(widget));
  return TRUE;
}

gboolean on_map(GSignalInvocationHint*, guint, const GValue* values, gpointer)
{
  GtkWidget* const widget = emitter(values);
  if (is_top_level_window(widget))
    msaa::window_shown(widget);
  return TRUE;
}

AtkObject* event_object(guint count, const GValue* values)
{
  return count > 0 && G_VALUE_HOLDS_OBJECT(&values[0]) && ATK_IS_OBJECT(g_value_get_object(&values[0]))
             ? ATK_OBJECT(g_value_get_object(&values[0]))
             : nullptr;
}

// The keyboard focus, from the toolkit itself: a widget gets its
// accessible object only when asked, so one that never was has no ATK
// focus event of its own. A window passes its focus on to a control.
gboolean on_focus_in(GSignalInvocationHint*, guint, const GValue* values, gpointer)
{
  GtkWidget* const widget = emitter(values);
  if (!GTK_IS_WINDOW(widget) || gtk_window_get_focus(GTK_WINDOW(widget)) == nullptr)
    msaa::focus_moved(gtk_widget_get_accessible(widget));
  return TRUE;
}

// The states MSAA tells apart; the focus has its own event.
gboolean on_state_change(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
  AtkObject* const object = event_object(count, values);
  if (object == nullptr || count < 2 || !G_VALUE_HOLDS_STRING(&values[1]))
    return TRUE;
  const gchar* const state = g_value_get_string(&values[1]);
  static const char* const told[] = {"checked",  "pressed", "indeterminate", "sensitive",
                                     "enabled",  "editable", "expanded",     "selected",
                                     "visible",  "busy"};
  for (const char* name : told)
    if (state != nullptr && std::strcmp(state, name) == 0)
    {
      msaa::state_changed(object);
      break;
    }
  return TRUE;
}

gboolean on_text_change(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
  if (AtkObject* const object = event_object(count, values))
    msaa::text_changed(object);
  return TRUE;
}

gboolean on_property_change(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
  AtkObject* const object = event_object(count, values);
  if (object == nullptr || count < 2 || !G_VALUE_HOLDS_POINTER(&values[1]))
    return TRUE;
  const auto* const change = static_cast<const AtkPropertyValues*>(g_value_get_pointer(&values[1]));
  if (change != nullptr && change->property_name != nullptr &&
      std::strcmp(change->property_name, "accessible-name") == 0)
    msaa::name_changed(object);
  return TRUE;
}

// GTK makes real accessible objects only with its module gail loaded,
// which it loads from its own module folder when asked through this
// setting.
bool load_gail()
{
  GtkSettings* const settings = gtk_settings_get_default();
  if (settings == nullptr)
    return false;
  gchar* modules = nullptr;
  g_object_get(settings, "gtk-modules", &modules, nullptr);
  if (modules == nullptr || std::strstr(modules, "gail") == nullptr)
  {
    gchar* const wanted =
        modules != nullptr && *modules != '\0' ? g_strconcat(modules, ":gail", nullptr) : g_strdup("gail");
    g_object_set(settings, "gtk-modules", wanted, nullptr);
    g_free(wanted);
  }
  g_free(modules);
  const gchar* const toolkit = atk_get_toolkit_name();
  return toolkit != nullptr && std::strcmp(toolkit, "GAIL") == 0;
}
} // namespace

void install_msaa_bridge()
{
  if (!load_gail())
    return;
  // Their signals exist once the class and the interface are made; they
  // stay made for the process.
  g_type_class_ref(ATK_TYPE_OBJECT);
  g_type_default_interface_ref(ATK_TYPE_TEXT);
  g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, on_realize, nullptr,
                             nullptr);
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr, nullptr);
  g_signal_add_emission_hook(g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET), 0, on_focus_in,
                             nullptr, nullptr);
  atk_add_global_event_listener(on_state_change, "Gtk:AtkObject:state-change");
  atk_add_global_event_listener(on_text_change, "Gtk:AtkText:text-changed");
  atk_add_global_event_listener(on_property_change, "Gtk:AtkObject:property-change");
}
