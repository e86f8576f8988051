#include "events.h"

#include "atk_tree.h"
#include "com_support.h"
#include "mapping.h"

#include <oleacc.h>

#include <cstring>

namespace msaa
{
namespace
{
struct Watched
{
  // The focus a window took before Windows showed it.
  GtkWidget* pending_focus = nullptr;
  // Whether ATK's events are heard, a client having asked.
  bool atk = false;
};

Watched& watched()
{
  static Watched* const instance = new Watched;
  return *instance;
}

void notify(DWORD event, AtkObject* object)
{
  if (const HWND hwnd = shown_hwnd_of(object))
    NotifyWinEvent(event, hwnd, OBJID_CLIENT, child_id_of(object));
}

void notify(DWORD event, GtkWidget* widget)
{
  if (const HWND hwnd = shown_hwnd_of(widget))
    NotifyWinEvent(event, hwnd, OBJID_CLIENT, child_id_of(G_OBJECT(widget)));
}

void forget_pending_focus()
{
  Watched& w = watched();
  if (w.pending_focus != nullptr)
    g_object_remove_weak_pointer(G_OBJECT(w.pending_focus),
                                 reinterpret_cast<gpointer*>(&w.pending_focus));
  w.pending_focus = nullptr;
}

void focus_moved(GtkWidget* widget)
{
  forget_pending_focus();
  if (shown_hwnd_of(widget) != nullptr)
  {
    notify(EVENT_OBJECT_FOCUS, widget);
    return;
  }
  Watched& w = watched();
  w.pending_focus = widget;
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&w.pending_focus));
}

// The window's role. Before a client has asked, it is the role gail will
// give its kind, or what the program set on the object GTK made in gail's
// place, if it made one.
AtkRole role_of_window(GtkWidget* window)
{
  if (watched().atk)
    return atk_object_get_role(gtk_widget_get_accessible(window));
  const AtkRole by_kind = role_of_kind(window);
  if (by_kind != ATK_ROLE_INVALID)
    return by_kind;
  AtkObject* const early = kept_object_of(window);
  return early != nullptr ? atk_object_get_role(early) : ATK_ROLE_INVALID;
}

// A top-level window has just been shown: a message box is an alert, and a
// dialog starts, as Windows tells of its own; then the focus it took before
// it had a window of Windows' own is told.
void window_shown(GtkWidget* window)
{
  const AtkRole role = role_of_window(window);
  if (role == ATK_ROLE_ALERT)
    notify(EVENT_SYSTEM_ALERT, window);
  else if (role == ATK_ROLE_DIALOG)
    notify(EVENT_SYSTEM_DIALOGSTART, window);
  GtkWidget* const pending = watched().pending_focus;
  if (pending != nullptr && gtk_widget_get_toplevel(pending) == window)
  {
    forget_pending_focus();
    notify(EVENT_OBJECT_FOCUS, pending);
  }
}

GtkWidget* emitter(const GValue* values) { return GTK_WIDGET(g_value_get_object(&values[0])); }

gboolean on_map(GSignalInvocationHint*, guint, const GValue* values, gpointer)
{
  GtkWidget* const widget = emitter(values);
  if (GTK_IS_WINDOW(widget) && gtk_widget_is_toplevel(widget))
    quietly([&] {
      tree_changed();
      window_shown(widget);
    });
  return TRUE;
}

gboolean on_unmap(GSignalInvocationHint*, guint, const GValue* values, gpointer)
{
  GtkWidget* const widget = emitter(values);
  if (GTK_IS_WINDOW(widget) && gtk_widget_is_toplevel(widget))
    quietly([] { tree_changed(); });
  return TRUE;
}

gboolean on_children_change(GSignalInvocationHint*, guint, const GValue*, gpointer)
{
  quietly([] { tree_changed(); });
  return TRUE;
}

// The keyboard focus, from the toolkit itself: a widget gets its
// accessible object only when asked, so one that never was has no ATK
// focus event of its own. A window passes its focus on to a control.
gboolean on_focus_in(GSignalInvocationHint*, guint, const GValue* values, gpointer)
{
  GtkWidget* const widget = emitter(values);
  if (!GTK_IS_WINDOW(widget) || gtk_window_get_focus(GTK_WINDOW(widget)) == nullptr)
    quietly([&] { focus_moved(widget); });
  return TRUE;
}

AtkObject* event_object(guint count, const GValue* values)
{
  return count > 0 && G_VALUE_HOLDS_OBJECT(&values[0]) &&
                 ATK_IS_OBJECT(g_value_get_object(&values[0]))
             ? ATK_OBJECT(g_value_get_object(&values[0]))
             : nullptr;
}

// The states MSAA tells apart; the focus has its own event.
gboolean on_state_change(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
  AtkObject* const object = event_object(count, values);
  if (object == nullptr || count < 2 || !G_VALUE_HOLDS_STRING(&values[1]))
    return TRUE;
  const gchar* const state = g_value_get_string(&values[1]);
  static const char* const told[] = {"checked", "pressed",  "indeterminate", "sensitive",
                                     "enabled", "editable", "expanded",      "selected",
                                     "visible", "busy"};
  for (const char* name : told)
    if (state != nullptr && std::strcmp(state, name) == 0)
    {
      quietly([&] { notify(EVENT_OBJECT_STATECHANGE, object); });
      break;
    }
  return TRUE;
}

gboolean on_text_change(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
  if (AtkObject* const object = event_object(count, values))
    quietly([&] {
      notify(is_text_field(object) ? EVENT_OBJECT_VALUECHANGE : EVENT_OBJECT_NAMECHANGE, object);
    });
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
    quietly([&] { notify(EVENT_OBJECT_NAMECHANGE, object); });
  return TRUE;
}
} // namespace

void watch_toolkit()
{
  // Its signals exist once its class is made, as the first widget would.
  g_type_class_ref(GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr, nullptr);
  g_signal_add_emission_hook(g_signal_lookup("unmap", GTK_TYPE_WIDGET), 0, on_unmap, nullptr,
                             nullptr);
  g_signal_add_emission_hook(g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET), 0, on_focus_in,
                             nullptr, nullptr);
}

void watch_atk()
{
  // Their signals exist once the class and the interface are made; they
  // stay made for the process.
  g_type_class_ref(ATK_TYPE_OBJECT);
  g_type_default_interface_ref(ATK_TYPE_TEXT);
  atk_add_global_event_listener(on_state_change, "Gtk:AtkObject:state-change");
  atk_add_global_event_listener(on_text_change, "Gtk:AtkText:text-changed");
  atk_add_global_event_listener(on_property_change, "Gtk:AtkObject:property-change");
  atk_add_global_event_listener(on_children_change, "Gtk:AtkObject:children-changed");
  watched().atk = true;
}
} // namespace msaa
