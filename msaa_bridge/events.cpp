#include "events.h"

#include "com_support.h"
#include "mapping.h"

#include <oleacc.h>

#include <cstring>

namespace msaa
{
namespace
{
GtkWidget* emitter(const GValue* values) { return GTK_WIDGET(g_value_get_object(&values[0])); }

bool is_top_level_window(GtkWidget* widget)
{
  return GTK_IS_WINDOW(widget) && gtk_widget_is_toplevel(widget);
}

// The window's role. Before gail is loaded, it is the role gail will give
// its kind, or what the program set on the object GTK made in gail's
// place, if it made one.
AtkRole role_of_window(GtkWidget* window)
{
  if (is_gail_loaded())
    return atk_object_get_role(gtk_widget_get_accessible(window));
  const AtkRole by_kind = role_of_kind(window);
  if (by_kind != ATK_ROLE_INVALID)
    return by_kind;
  AtkObject* const early = kept_object_of(window);
  return early != nullptr ? atk_object_get_role(early) : ATK_ROLE_INVALID;
}

AtkObject* event_object(guint count, const GValue* values)
{
  return count > 0 && G_VALUE_HOLDS_OBJECT(&values[0]) &&
                 ATK_IS_OBJECT(g_value_get_object(&values[0]))
             ? ATK_OBJECT(g_value_get_object(&values[0]))
             : nullptr;
}

void add_hook(GType type, const char* signal, GSignalEmissionHook hook, Events* events)
{
  g_signal_add_emission_hook(g_signal_lookup(signal, type), 0, hook, events, nullptr);
}
} // namespace

void Events::notify(DWORD event, AtkObject* object)
{
  if (const HWND hwnd = shown_hwnd_of(object))
    NotifyWinEvent(event, hwnd, OBJID_CLIENT, tree.child_id_of(object));
}

void Events::notify(DWORD event, GtkWidget* widget)
{
  if (const HWND hwnd = shown_hwnd_of(widget))
    NotifyWinEvent(event, hwnd, OBJID_CLIENT, tree.child_id_of(G_OBJECT(widget)));
}

void Events::forget_pending_focus()
{
  if (pending_focus != nullptr)
    g_object_remove_weak_pointer(G_OBJECT(pending_focus),
                                 reinterpret_cast<gpointer*>(&pending_focus));
  pending_focus = nullptr;
}

void Events::focus_moved(GtkWidget* widget)
{
  forget_pending_focus();
  if (shown_hwnd_of(widget) != nullptr)
  {
    notify(EVENT_OBJECT_FOCUS, widget);
    return;
  }
  pending_focus = widget;
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&pending_focus));
}

// A top-level window has just been shown: a message box is an alert, and a
// dialog starts, as Windows tells of its own; then the focus it took before
// it had a window of Windows' own is told.
void Events::window_shown(GtkWidget* window)
{
  const AtkRole role = role_of_window(window);
  if (role == ATK_ROLE_ALERT)
    notify(EVENT_SYSTEM_ALERT, window);
  else if (role == ATK_ROLE_DIALOG)
    notify(EVENT_SYSTEM_DIALOGSTART, window);
  GtkWidget* const pending = pending_focus;
  if (pending != nullptr && gtk_widget_get_toplevel(pending) == window)
  {
    forget_pending_focus();
    notify(EVENT_OBJECT_FOCUS, pending);
  }
}

gboolean Events::on_map(GSignalInvocationHint*, guint, const GValue* values, gpointer events)
{
  GtkWidget* const widget = emitter(values);
  if (is_top_level_window(widget))
    quietly([&] {
      auto& self = *static_cast<Events*>(events);
      self.tree.changed();
      self.window_shown(widget);
    });
  return TRUE;
}

gboolean Events::on_unmap(GSignalInvocationHint*, guint, const GValue* values, gpointer events)
{
  if (is_top_level_window(emitter(values)))
    quietly([&] { static_cast<Events*>(events)->tree.changed(); });
  return TRUE;
}

gboolean Events::on_children_change(GSignalInvocationHint*, guint, const GValue*, gpointer events)
{
  quietly([&] { static_cast<Events*>(events)->tree.changed(); });
  return TRUE;
}

// The keyboard focus, from the toolkit itself: a widget gets its
// accessible object only when asked, so one that never was has no ATK
// focus event of its own. A window passes its focus on to a control.
gboolean Events::on_focus_in(GSignalInvocationHint*, guint, const GValue* values, gpointer events)
{
  GtkWidget* const widget = emitter(values);
  if (!GTK_IS_WINDOW(widget) || gtk_window_get_focus(GTK_WINDOW(widget)) == nullptr)
    quietly([&] { static_cast<Events*>(events)->focus_moved(widget); });
  return TRUE;
}

// The states MSAA tells apart; the focus has its own event.
gboolean Events::on_state_change(GSignalInvocationHint*, guint count, const GValue* values,
                                 gpointer events)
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
      quietly([&] { static_cast<Events*>(events)->notify(EVENT_OBJECT_STATECHANGE, object); });
      break;
    }
  return TRUE;
}

gboolean Events::on_text_change(GSignalInvocationHint*, guint count, const GValue* values,
                                gpointer events)
{
  if (AtkObject* const object = event_object(count, values))
    quietly([&] {
      static_cast<Events*>(events)->notify(
          is_text_field(object) ? EVENT_OBJECT_VALUECHANGE : EVENT_OBJECT_NAMECHANGE, object);
    });
  return TRUE;
}

gboolean Events::on_property_change(GSignalInvocationHint*, guint count, const GValue* values,
                                    gpointer events)
{
  AtkObject* const object = event_object(count, values);
  if (object == nullptr || count < 2 || !G_VALUE_HOLDS_POINTER(&values[1]))
    return TRUE;
  const auto* const change = static_cast<const AtkPropertyValues*>(g_value_get_pointer(&values[1]));
  if (change != nullptr && change->property_name != nullptr &&
      std::strcmp(change->property_name, "accessible-name") == 0)
    quietly([&] { static_cast<Events*>(events)->notify(EVENT_OBJECT_NAMECHANGE, object); });
  return TRUE;
}

void Events::watch_toolkit()
{
  // Its signals exist once its class is made, as the first widget would.
  g_type_class_ref(GTK_TYPE_WIDGET);
  add_hook(GTK_TYPE_WIDGET, "map", on_map, this);
  add_hook(GTK_TYPE_WIDGET, "unmap", on_unmap, this);
  add_hook(GTK_TYPE_WIDGET, "focus-in-event", on_focus_in, this);
}

void Events::watch_atk()
{
  // Their signals exist once the class and the interface are made; they
  // stay made for the process. Hooked as ATK's global listeners are, with
  // this object handed to each.
  g_type_class_ref(ATK_TYPE_OBJECT);
  g_type_default_interface_ref(ATK_TYPE_TEXT);
  add_hook(ATK_TYPE_OBJECT, "state-change", on_state_change, this);
  add_hook(ATK_TYPE_TEXT, "text-changed", on_text_change, this);
  add_hook(ATK_TYPE_OBJECT, "property-change", on_property_change, this);
  add_hook(ATK_TYPE_OBJECT, "children-changed", on_children_change, this);
}
} // namespace msaa
