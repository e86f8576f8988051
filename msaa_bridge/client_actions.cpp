/*
 * Puts a client's request off as an idle source of GLib's main loop: defer packs object, kind and
 * text into a Deferred, run_deferred carries it out at most once, and free_deferred deletes it.
 */
#include "client_actions.h"

#include "atk_tree.h"

#include <utility>

namespace msaa
{
namespace
{
struct Deferred
{
  enum class Kind
  {
    default_action,
    take_focus,
    set_text
  };
  // Keeps the accessible object alive until the callback, though its widget may go before then.
  AtkRef object;
  Kind kind;
  std::string text;
};

gboolean run_deferred(gpointer data)
{
  const Deferred& deferred = *static_cast<Deferred*>(data);
  AtkObject* const object = deferred.object.get();
  // Gone, or hidden or made insensitive since the client asked.
  if (widget_of(object) == nullptr ||
      (deferred.kind != Deferred::Kind::take_focus && !is_actionable(object)))
    return G_SOURCE_REMOVE;
  // The object must implement the ATK interface its kind calls for.
  switch (deferred.kind)
  {
  case Deferred::Kind::default_action: atk_action_do_action(ATK_ACTION(object), 0); break;
  case Deferred::Kind::take_focus: atk_component_grab_focus(ATK_COMPONENT(object)); break;
  case Deferred::Kind::set_text:
    atk_editable_text_set_text_contents(ATK_EDITABLE_TEXT(object), deferred.text.c_str());
    break;
  }
  return G_SOURCE_REMOVE;
}

void free_deferred(gpointer data) { delete static_cast<Deferred*>(data); }

void defer(AtkObject* object, Deferred::Kind kind, std::string text = std::string())
{
  auto* const deferred = new Deferred{new_ref(object), kind, std::move(text)};
  // GLib calls free_deferred when the source goes, whether it ran or not, so run_deferred must not
  // delete its data.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_deferred, deferred, free_deferred);
}
} // namespace

void defer_default_action(AtkObject* object) { defer(object, Deferred::Kind::default_action); }
void defer_take_focus(AtkObject* object) { defer(object, Deferred::Kind::take_focus); }
void defer_set_text(AtkObject* object, std::string text)
{
  defer(object, Deferred::Kind::set_text, std::move(text));
}
} // namespace msaa
