/*
 * Turns ATK's object hierarchy into the tree MSAA clients walk, and answers which window shows an
 * object, where in it the object lies and which number names it. Downwards, children_of flattens
 * fillers through add_children and keeps the list; upwards, parent_of skips the same fillers, so
 * that both directions agree. Navigation builds on those two, with window_extents added for the
 * spatial directions. A call to changed drops the kept lists but not the child numbers, which last
 * until their GObject goes.
 */
#include "atk_tree.h"

#include <gdk/gdkwin32.h>
#include <oleacc.h>

#include <cstring>

namespace msaa
{
namespace
{
// Layout boxes, which a screen reader has nothing to say about.
bool is_skipped(AtkObject* object)
{
  // A top-level window counts even with the filler role, so the climb in parent_of cannot pass it.
  return atk_object_get_role(object) == ATK_ROLE_FILLER && !is_window(object);
}

// NOLINTNEXTLINE(misc-no-recursion): as deep as the dialog's nested fillers
void add_children(AtkObject* object, std::vector<AtkRef>& children)
{
  const gint count = atk_object_get_n_accessible_children(object);
  for (gint i = 0; i < count; ++i)
  {
    // ATK hands back a new reference here, which AtkRef takes over.
    AtkRef child(atk_object_ref_accessible_child(object, i));
    if (!child)
      continue;
    // A filler's children take its place in order: a dialog holding a button and a filler with an
    // entry and a label lists button, entry, label.
    if (is_skipped(child.get()))
      add_children(child.get(), children);
    else
      children.push_back(std::move(child));
  }
}

// The nearest sibling beyond the object's edge that faces the direction,
// level with it (for left and right) or above or below it.
AtkObject* nearest_sibling(AtkObject* from, const std::vector<AtkRef>& siblings, long direction)
{
  const HWND hwnd = shown_hwnd_of(from);
  RECT start;
  if (hwnd == nullptr || !window_extents(from, hwnd, start))
    return nullptr;
  const long start_x = (start.left + start.right) / 2;
  const long start_y = (start.top + start.bottom) / 2;
  AtkObject* nearest = nullptr;
  long best = 0;
  for (const AtkRef& sibling : siblings)
  {
    RECT rect;
    if (sibling.get() == from || !window_extents(sibling.get(), hwnd, rect))
      continue;
    const long x = (rect.left + rect.right) / 2;
    const long y = (rect.top + rect.bottom) / 2;
    const bool level = rect.top < start.bottom && rect.bottom > start.top;
    const bool above_or_below = rect.left < start.right && rect.right > start.left;
    // The sibling's centre must pass the facing edge, while the distance runs from centre to
    // centre. From a start spanning 10 to 50 across, a sibling at 40 to 56 has its centre at 48
    // and is not to the right; one at 40 to 70 has its centre at 55 and is, at distance 25.
    const bool beyond = (direction == NAVDIR_LEFT && level && x < start.left) ||
                        (direction == NAVDIR_RIGHT && level && x > start.right) ||
                        (direction == NAVDIR_UP && above_or_below && y < start.top) ||
                        (direction == NAVDIR_DOWN && above_or_below && y > start.bottom);
    const long distance = direction == NAVDIR_LEFT || direction == NAVDIR_RIGHT
                              ? (x > start_x ? x - start_x : start_x - x)
                              : (y > start_y ? y - start_y : start_y - y);
    // Strictly less, so of two equally near siblings the earlier one stays.
    if (beyond && (nearest == nullptr || distance < best))
    {
      nearest = sibling.get();
      best = distance;
    }
  }
  return nearest;
}

GQuark child_id_quark()
{
  static const GQuark quark = g_quark_from_static_string("mirtavelonquis-msaa-child-id");
  return quark;
}

// GTK+ 2 keeps a widget's object under this key for its whole series; 0
// until it first made one.
GQuark kept_object_key() { return g_quark_try_string("gtk-accessible-object"); }
} // namespace

AtkRef new_ref(AtkObject* object)
{
  if (object != nullptr)
    g_object_ref(object);
  return AtkRef(object);
}

GtkWidget* widget_of(AtkObject* object)
{
  return GTK_IS_ACCESSIBLE(object) ? gtk_accessible_get_widget(GTK_ACCESSIBLE(object)) : nullptr;
}

AtkObject* kept_object_of(GtkWidget* widget)
{
  const GQuark quark = kept_object_key();
  return quark != 0 ? static_cast<AtkObject*>(g_object_get_qdata(G_OBJECT(widget), quark))
                    : nullptr;
}

void forget_kept_object(GtkWidget* widget)
{
  const GQuark quark = kept_object_key();
  if (quark != 0)
    g_object_set_qdata(G_OBJECT(widget), quark, nullptr);
}

AtkRole role_of_kind(GtkWidget* widget)
{
  return GTK_IS_MESSAGE_DIALOG(widget) ? ATK_ROLE_ALERT : ATK_ROLE_INVALID;
}

bool is_window(AtkObject* object)
{
  GtkWidget* const widget = widget_of(object);
  return widget != nullptr && GTK_IS_WINDOW(widget) && gtk_widget_is_toplevel(widget);
}

bool has_state(AtkObject* object, AtkStateType state)
{
  AtkStateSet* const set = atk_object_ref_state_set(object);
  if (set == nullptr)
    return false;
  const bool found = atk_state_set_contains_state(set, state);
  // The set came with a reference of its own, which is given back here.
  g_object_unref(set);
  return found;
}

bool is_actionable(AtkObject* object)
{
  return has_state(object, ATK_STATE_SHOWING) && has_state(object, ATK_STATE_SENSITIVE);
}

bool is_gail_loaded()
{
  const gchar* const toolkit = atk_get_toolkit_name();
  return toolkit != nullptr && std::strcmp(toolkit, "GAIL") == 0;
}

AtkObject* parent_of(AtkObject* object)
{
  if (is_window(object))
    return nullptr;
  AtkObject* parent = atk_object_get_parent(object);
  while (parent != nullptr && is_skipped(parent))
    parent = atk_object_get_parent(parent);
  return parent;
}

AtkObject* window_object_of(AtkObject* object)
{
  // Climbs ATK's own parents, fillers included. A window is its own answer; a chain without one
  // ends in nullptr.
  while (object != nullptr && !is_window(object))
    object = atk_object_get_parent(object);
  return object;
}

bool is_within(AtkObject* object, AtkObject* ancestor)
{
  // An object counts as within itself. As parent_of leaves fillers out, a filler can match only as
  // the starting object.
  for (; object != nullptr; object = parent_of(object))
    if (object == ancestor)
      return true;
  return false;
}

HWND hwnd_of(GtkWidget* window)
{
  GdkWindow* const gdk_window = gtk_widget_get_window(window);
  // There is no GdkWindow until the widget is realised.
  return gdk_window != nullptr ? gdk_win32_window_get_impl_hwnd(gdk_window) : nullptr;
}

HWND shown_hwnd_of(GtkWidget* widget)
{
  GtkWidget* const window = widget != nullptr ? gtk_widget_get_toplevel(widget) : nullptr;
  // gtk_widget_get_toplevel gives the topmost ancestor, which is no window while the widget sits
  // in a container not yet put into one.
  if (window == nullptr || !GTK_IS_WINDOW(window) || !gtk_widget_get_mapped(window))
    return nullptr;
  return hwnd_of(window);
}

HWND shown_hwnd_of(AtkObject* object)
{
  AtkObject* const window = window_object_of(object);
  return window != nullptr ? shown_hwnd_of(widget_of(window)) : nullptr;
}

bool window_extents(AtkObject* object, HWND hwnd, RECT& rect)
{
  if (is_window(object))
    return GetClientRect(hwnd, &rect) != 0;
  if (!ATK_IS_COMPONENT(object))
    return false;
  gint x = 0;
  gint y = 0;
  gint width = 0;
  gint height = 0;
  atk_component_get_extents(ATK_COMPONENT(object), &x, &y, &width, &height, ATK_XY_WINDOW);
  if (width <= 0 || height <= 0)
    return false;
  // RECT takes edges, not sizes: x 10, y 20, width 30 and height 40 become 10, 20, 40, 60.
  rect = RECT{x, y, x + width, y + height};
  return true;
}

std::vector<AtkRef> Tree::children_of(AtkObject* object)
{
  auto found = known.find(object);
  if (found == known.end())
  {
    std::vector<AtkRef> made;
    add_children(object, made);
    found = known.emplace(object, std::make_pair(new_ref(object), std::move(made))).first;
  }
  // The caller gets references of its own, so its list stays good if changed empties the kept one
  // meanwhile.
  std::vector<AtkRef> children;
  children.reserve(found->second.second.size());
  for (const AtkRef& child : found->second.second)
    children.push_back(new_ref(child.get()));
  return children;
}

void Tree::changed()
{
  ++changes;
  // Moved out first: letting go of an object may tell of another change.
  auto lists = std::move(known);
  // A moved-from map may hold anything; clearing it makes sure that the next question finds it
  // empty.
  known.clear();
}

AtkRef Tree::navigated(AtkObject* from, long direction)
{
  if (direction == NAVDIR_FIRSTCHILD || direction == NAVDIR_LASTCHILD)
  {
    std::vector<AtkRef> children = children_of(from);
    if (children.empty())
      return nullptr;
    return std::move(direction == NAVDIR_FIRSTCHILD ? children.front() : children.back());
  }
  AtkObject* const parent = parent_of(from);
  if (parent == nullptr)
    return nullptr;
  std::vector<AtkRef> siblings = children_of(parent);
  if (direction == NAVDIR_NEXT || direction == NAVDIR_PREVIOUS)
  {
    for (std::size_t i = 0; i < siblings.size(); ++i)
    {
      if (siblings[i].get() != from)
        continue;
      if (direction == NAVDIR_NEXT && i + 1 < siblings.size())
        return std::move(siblings[i + 1]);
      if (direction == NAVDIR_PREVIOUS && i > 0)
        return std::move(siblings[i - 1]);
      // No wrapping round: the last sibling has no next and the first no previous.
      return nullptr;
    }
    return nullptr;
  }
  // The answer is borrowed from siblings, so a reference is taken before that list goes. A
  // direction nearest_sibling does not know leads nowhere.
  return new_ref(nearest_sibling(from, siblings, direction));
}

LONG Tree::child_id_of(GObject* object)
{
  if (GTK_IS_WINDOW(object) && gtk_widget_is_toplevel(GTK_WIDGET(object)))
    return CHILDID_SELF;
  const LONG known_id = GPOINTER_TO_INT(g_object_get_qdata(object, child_id_quark()));
  if (known_id != 0)
    return known_id;
  // Numbers run -1, -2 and so on, and one whose object is gone is not given to the next, so a
  // client's old number does not name another object. 0 stays free for CHILDID_SELF and, in the
  // object's data, for no number yet.
  const LONG id = -++last_id;
  auto* const forget = new Numbered{this, id};
  numbered[id] = object;
  g_object_set_qdata(object, child_id_quark(), GINT_TO_POINTER(id));
  // The map holds a bare pointer without a reference; this callback takes the entry out when the
  // object is disposed of.
  g_object_weak_ref(object, forget_child_id, forget);
  return id;
}

LONG Tree::child_id_of(AtkObject* object)
{
  // Goes by the widget where there is one, so that an event told by widget and one told by
  // accessible object carry the same number.
  GtkWidget* const widget = widget_of(object);
  return child_id_of(widget != nullptr ? G_OBJECT(widget) : G_OBJECT(object));
}

AtkObject* Tree::object_of_child_id(LONG id) const
{
  const auto found = numbered.find(id);
  if (found == numbered.end())
    return nullptr;
  // For a widget, this may be the moment GTK makes its accessible object. No reference is added
  // for the caller.
  return GTK_IS_WIDGET(found->second) ? gtk_widget_get_accessible(GTK_WIDGET(found->second))
                                      : ATK_OBJECT(found->second);
}

void Tree::forget_child_id(gpointer data, GObject*)
{
  // The Numbered made in child_id_of belongs to this callback, which runs once and frees it.
  auto* const gone = static_cast<Numbered*>(data);
  gone->tree->numbered.erase(gone->id);
  delete gone;
}
} // namespace msaa
