#ifndef MIRTAVELONQUIS_ATK_TREE_H
#define MIRTAVELONQUIS_ATK_TREE_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtk/gtk.h>

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

// The tree a screen reader walks, over GTK's accessible objects: boxes
// (ATK fillers) are left out, their children counting as their parent's,
// as the controls of a native dialog are all the dialog's own.
namespace msaa
{
struct Unref
{
  void operator()(gpointer object) const { g_object_unref(object); }
};
using AtkRef = std::unique_ptr<AtkObject, Unref>;

AtkRef new_ref(AtkObject* object);

GtkWidget* widget_of(AtkObject* object);
bool is_window(AtkObject* object);
bool has_state(AtkObject* object, AtkStateType state);
// Whether a user could act on the object now: on the screen and sensitive.
bool is_actionable(AtkObject* object);

// The object GTK keeps for a widget under its own key, if it made one
// (before gail was loaded, a no-op object): never a new one, which would
// cost what nobody asked for.
AtkObject* kept_object_of(GtkWidget* widget);
// Lets go of it, so that GTK makes the next one anew.
void forget_kept_object(GtkWidget* widget);
// The role gail gives a widget's object by the widget's kind alone (a
// message box is an alert), or ATK_ROLE_INVALID.
AtkRole role_of_kind(GtkWidget* widget);

// Whether GTK makes real accessible objects: its module gail is loaded.
bool is_gail_loaded();

// No new reference; nullptr above the top-level window.
AtkObject* parent_of(AtkObject* object);
AtkObject* window_object_of(AtkObject* object);
bool is_within(AtkObject* object, AtkObject* ancestor);

HWND hwnd_of(GtkWidget* window);
// The window Windows shows a widget or object in, once it is on the screen.
HWND shown_hwnd_of(GtkWidget* widget);
HWND shown_hwnd_of(AtkObject* object);

// The rectangle in the client area of the object's window; false while
// the object is not on the screen.
bool window_extents(AtkObject* object, HWND hwnd, RECT& rect);

// What a screen reader is told of the tree: each object's children as last
// found, while the tree is unchanged, and the numbers events gave its
// objects. Clients may ask long after any scope of the program: made once
// with the bridge, it lives as long as the process.
class Tree
{
public:
  Tree() = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // The children a screen reader sees, boxes left out: found once, then
  // answered from what is known until the tree changes.
  std::vector<AtkRef> children_of(AtkObject* object);
  // A window shown or hidden, a child added or taken away: what was known
  // of the tree is found again when next asked.
  void changed();
  // Grows at each change, so that what was kept from before can tell.
  unsigned generation() const { return changes; }
  // Where one of MSAA's directions (NAVDIR_UP to NAVDIR_LASTCHILD) leads
  // from an object, or nowhere.
  AtkRef navigated(AtkObject* from, long direction);

  // Events name an object inside its window by a negative number of its
  // own, as MSAA asks of objects that are not a direct child; a widget's
  // number is the widget's, so that it needs no accessible object until
  // asked.
  LONG child_id_of(GObject* object);
  LONG child_id_of(AtkObject* object);
  // The object a number names while it lives, or nullptr.
  AtkObject* object_of_child_id(LONG id) const;

private:
  struct Numbered
  {
    Tree* tree;
    LONG id;
  };
  static void forget_child_id(gpointer data, GObject* object);

  // The key holds its object, so that no other object takes its address.
  std::unordered_map<AtkObject*, std::pair<AtkRef, std::vector<AtkRef>>> known;
  unsigned changes = 0;
  // Each number forgotten when its object goes.
  std::unordered_map<LONG, GObject*> numbered;
  LONG last_id = 0;
};
} // namespace msaa

#endif
