#ifndef MIRTAVELONQUIS_EVENTS_H
#define MIRTAVELONQUIS_EVENTS_H

#include "atk_tree.h"

// The events a client hooks, each sent for the object's window once that
// window is on the screen: the focus and the alerts from the start, told
// from the toolkit; the rest from ATK, once gail is loaded.
namespace msaa
{
class Events
{
public:
  explicit Events(Tree& tree) : tree(tree) {}
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  // The toolkit's focus and top-level windows, which cost nothing.
  void watch_toolkit();
  // ATK's changes of state, text and name; gail must be loaded.
  void watch_atk();

private:
  void notify(DWORD event, AtkObject* object);
  void notify(DWORD event, GtkWidget* widget);
  void forget_pending_focus();
  void focus_moved(GtkWidget* widget);
  void window_shown(GtkWidget* window);

  static gboolean on_map(GSignalInvocationHint*, guint, const GValue* values, gpointer events);
  static gboolean on_unmap(GSignalInvocationHint*, guint, const GValue* values, gpointer events);
  static gboolean on_focus_in(GSignalInvocationHint*, guint, const GValue* values, gpointer events);
  static gboolean on_children_change(GSignalInvocationHint*, guint, const GValue*, gpointer events);
  static gboolean on_state_change(GSignalInvocationHint*, guint count, const GValue* values,
                                  gpointer events);
  static gboolean on_text_change(GSignalInvocationHint*, guint count, const GValue* values,
                                 gpointer events);
  static gboolean on_property_change(GSignalInvocationHint*, guint count, const GValue* values,
                                     gpointer events);

  Tree& tree;
  // The focus a window took before Windows showed it.
  GtkWidget* pending_focus = nullptr;
};
} // namespace msaa

#endif
