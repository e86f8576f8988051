#ifndef MIRTAVELONQUIS_ACCESSIBLE_H
#define MIRTAVELONQUIS_ACCESSIBLE_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "atk_tree.h"
#include "child_enumerator.h"
#include "com_support.h"

#include <atk/atk.h>

#include <unordered_map>
#include <vector>

// The IAccessible of GTK's accessible objects, which a client reads and
// drives. Calls come on the toolkit's thread: COM is set up there as a
// single-threaded apartment.
namespace msaa
{
// The one IAccessible of each object, so that a client sees the same object
// each time. The COM objects live as long as their clients hold them, which
// may be longer than any scope of the program: made once with the bridge,
// this lives as long as the process, so that a late Release finds it.
class Accessibles
{
public:
  Accessibles(Tree& tree, const Api& api) : tree(tree), api(api) {}
  Accessibles(const Accessibles&) = delete;
  Accessibles& operator=(const Accessibles&) = delete;

  // The one IAccessible of an object; a new reference.
  IDispatch* accessible_for(AtkObject* object);
  // An object's IAccessible is gone.
  void forget(AtkObject* object) { made.erase(object); }

  Tree& tree;
  const Api& api;

private:
  void let_go_of_a_changed_tree();

  std::unordered_map<AtkObject*, IDispatch*> made;
  // Each object made is kept until the tree changes, so that the client's
  // next question, or its next walk, finds it made.
  std::vector<DispatchRef> kept;
  unsigned kept_generation = 0;
};
} // namespace msaa

#endif
