/*
 * Answers MSAA clients from the toolkit's ATK tree: each COM object wraps one ATK object and reads
 * its name, role, state or place when asked. A call that takes a child id first turns it into an
 * ATK object through resolve, then works on that. Calls that change something (focus, action,
 * text) check the target and hand it to a defer_ function. The objects come from
 * Accessibles::accessible_for, whose map made lets an ATK object asked for twice give the same COM
 * object, while kept holds references until the tree's generation changes. Child positions count
 * from 1 in the order of tree.children_of, in resolve, in the child count and in the enumeration
 * alike, and must stay so.
 */
#include "accessible.h"

#include "atk_tree.h"
#include "child_enumerator.h"
#include "client_actions.h"
#include "com_support.h"
#include "mapping.h"

#include <oleacc.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace msaa
{
namespace
{
// A control without children is a simple element of its parent.
bool is_simple(Tree& tree, AtkObject* object)
{
  // A window stays a full object even while it has no children.
  return !is_window(object) && tree.children_of(object).empty();
}

// Hands out a full object even for a simple element, which get_accChild and listed_children would
// report without one. The reference from accessible_for passes to the client with the VARIANT.
HRESULT dispatch_result(Accessibles& all, AtkObject* object, VARIANT* out)
{
  out->vt = VT_DISPATCH;
  out->pdispVal = all.accessible_for(object);
  return S_OK;
}

// One object's IAccessible, over its ATK object. Calls come on the
// toolkit's thread: COM is set up there as a single-threaded apartment.
class Accessible final : public ComObject<NoTypeInfo<IAccessible>, ChildEnumeration>
{
public:
  // Takes a reference of its own on the ATK object, so the pointer stays valid after the widget
  // has gone; resolve then answers CO_E_OBJNOTCONNECTED.
  Accessible(Accessibles& all, AtkObject* atk_object) : all(all), object(new_ref(atk_object)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
  {
    if (out == nullptr)
      return E_POINTER;
    // IAccessible and IEnumVARIANT each bring an IUnknown. COM tells objects apart by that
    // pointer, so IUnknown must be answered through the same base every time.
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible))
      *out = static_cast<IAccessible*>(this);
    else if (iid == __uuidof(IEnumVARIANT))
      *out = static_cast<IEnumVARIANT*>(this);
    else
    {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override
  {
    // A parent in the ATK tree wins; only an object without one goes on to its native window.
    return out_call(parent, [&]() -> HRESULT {
      if (AtkObject* const atk_parent = parent_of(object.get()))
      {
        *parent = all.accessible_for(atk_parent);
        return S_OK;
      }
      // Above the client area: the window, as Windows itself serves it.
      const HWND hwnd = hwnd_of(widget_of(object.get()));
      if (hwnd == nullptr)
        return S_FALSE;
      return all.api.accessible_object_from_window(hwnd, static_cast<DWORD>(OBJID_WINDOW),
                                                   __uuidof(IDispatch),
                                                   reinterpret_cast<void**>(parent));
    });
  }

  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override
  {
    return out_call(count, [&]() -> HRESULT {
      *count = static_cast<long>(all.tree.children_of(object.get()).size());
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** result) override
  {
    return out_call(result, [&]() -> HRESULT {
      // Refused here because resolve would accept it and give the client this same object as its
      // own child.
      if (child.vt == VT_I4 && child.lVal == CHILDID_SELF)
        return E_INVALIDARG;
      AtkRef target;
      const HRESULT found = resolve(child, target);
      if (FAILED(found))
        return found;
      // S_FALSE tells the client that the child exists but has no object: it goes on asking this
      // one, with the child's id.
      if (is_simple(all.tree, target.get()))
        return S_FALSE;
      *result = all.accessible_for(target.get());
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override
  {
    return on_child(child, name, [&](AtkObject* target) {
      return text_result(all.api, atk_object_get_name(target), name);
    });
  }

  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override
  {
    return on_child(child, value, [&](AtkObject* target) -> HRESULT {
      // A password field answers as if it had no value, so that its text never reaches a client by
      // this call.
      if (!is_text_field(target) || atk_object_get_role(target) == ATK_ROLE_PASSWORD_TEXT)
        return DISP_E_MEMBERNOTFOUND;
      // ATK returns a copy that must be freed. A null text becomes an empty string, so a null BSTR
      // below can only mean that its allocation failed.
      gchar* const text = atk_text_get_text(ATK_TEXT(target), 0, -1);
      *value = bstr(all.api, text != nullptr ? text : "");
      g_free(text);
      return *value != nullptr ? S_OK : E_OUTOFMEMORY;
    });
  }

  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override
  {
    return on_child(child, description, [&](AtkObject* target) {
      return text_result(all.api, atk_object_get_description(target), description);
    });
  }

  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override
  {
    return on_child(child, role, [&](AtkObject* target) {
      role->vt = VT_I4;
      role->lVal = msaa_role(target);
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override
  {
    return on_child(child, state, [&](AtkObject* target) {
      state->vt = VT_I4;
      state->lVal = msaa_state(target);
      return S_OK;
    });
  }

  // No control has help of its own, nor a mnemonic or an accelerator.
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* help) override
  {
    return out_call(help, [] { return DISP_E_MEMBERNOTFOUND; });
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override
  {
    if (topic != nullptr)
      *topic = 0;
    return out_call(file, [] { return DISP_E_MEMBERNOTFOUND; });
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* shortcut) override
  {
    return out_call(shortcut, [] { return DISP_E_MEMBERNOTFOUND; });
  }

  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override
  {
    return out_call(focus, [&]() -> HRESULT {
      GtkWidget* const window = widget_of(window_object_of(object.get()));
      // GTK remembers a focus widget for an inactive window too; without this test, a window in
      // the background would claim the keyboard focus.
      if (window == nullptr || !gtk_window_has_toplevel_focus(GTK_WINDOW(window)))
        return S_FALSE;
      // With no focus widget in the active window, the window itself counts as focused.
      GtkWidget* const focus_widget = gtk_window_get_focus(GTK_WINDOW(window));
      AtkObject* const focused =
          gtk_widget_get_accessible(focus_widget != nullptr ? focus_widget : window);
      // The focus may lie in another branch of the window; this object answers only for what is
      // within it.
      if (focused == nullptr || !is_within(focused, object.get()))
        return S_FALSE;
      if (focused == object.get())
      {
        focus->vt = VT_I4;
        focus->lVal = CHILDID_SELF;
        return S_OK;
      }
      // This may be a descendant at any depth, not just a direct child, so it goes out as an
      // object rather than as a position.
      return dispatch_result(all, focused, focus);
    });
  }

  // No container here holds a selection of its own.
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override
  {
    return out_call(selection, [] { return DISP_E_MEMBERNOTFOUND; });
  }

  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override
  {
    return on_child(child, action, [&](AtkObject* target) -> HRESULT {
      // Action 0 stands for the default action, here and in accDoDefaultAction; an object with no
      // actions has none.
      if (!ATK_IS_ACTION(target) || atk_action_get_n_actions(ATK_ACTION(target)) < 1)
        return DISP_E_MEMBERNOTFOUND;
      const gchar* name = atk_action_get_localized_name(ATK_ACTION(target), 0);
      if (name == nullptr || *name == '\0')
        name = atk_action_get_name(ATK_ACTION(target), 0);
      return text_result(all.api, name, action);
    });
  }

  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override
  {
    return guarded([&]() -> HRESULT {
      AtkRef target;
      const HRESULT found = resolve(child, target);
      if (FAILED(found))
        return found;
      // Compared as a whole, not bit by bit: SELFLAG_TAKEFOCUS (1) together with
      // SELFLAG_TAKESELECTION (2) makes 3 and is refused.
      if (flags != SELFLAG_TAKEFOCUS)
        return DISP_E_MEMBERNOTFOUND;
      if (!ATK_IS_COMPONENT(target.get()) || !has_state(target.get(), ATK_STATE_FOCUSABLE))
        return E_FAIL;
      // The outcome is not reported back: S_OK means only that the checks above passed.
      defer_take_focus(target.get());
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                        VARIANT child) override
  {
    return guarded([&]() -> HRESULT {
      // Four results are filled here, so the null tests are made by hand. All four are zeroed
      // before the child is resolved, so that an error or S_FALSE leaves no stale numbers.
      if (left == nullptr || top == nullptr || width == nullptr || height == nullptr)
        return E_POINTER;
      *left = *top = *width = *height = 0;
      AtkRef target;
      const HRESULT found = resolve(child, target);
      if (FAILED(found))
        return found;
      const HWND hwnd = shown_hwnd_of(target.get());
      RECT rect;
      if (hwnd == nullptr || !window_extents(target.get(), hwnd, rect))
        return S_FALSE;
      // The extents are relative to the window's client area, while MSAA wants screen coordinates.
      // Only the corner moves: a left of 10 and right of 110 in a client area starting at screen x
      // 300 give left 310 and width 100.
      POINT origin{rect.left, rect.top};
      ClientToScreen(hwnd, &origin);
      *left = origin.x;
      *top = origin.y;
      *width = rect.right - rect.left;
      *height = rect.bottom - rect.top;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override
  {
    return out_call(end, [&]() -> HRESULT {
      AtkRef from;
      const HRESULT found = resolve(start, from);
      if (FAILED(found))
        return found;
      if (direction < NAVDIR_UP || direction > NAVDIR_LASTCHILD)
        return E_INVALIDARG;
      // An empty result means nothing lies that way, which is S_FALSE and not an error.
      const AtkRef to = all.tree.navigated(from.get(), direction);
      return to ? dispatch_result(all, to.get(), end) : S_FALSE;
    });
  }

  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* result) override
  {
    return out_call(result, [&]() -> HRESULT {
      const HWND hwnd = shown_hwnd_of(object.get());
      RECT own;
      if (hwnd == nullptr || !window_extents(object.get(), hwnd, own))
        return S_FALSE;
      POINT point{x, y};
      // The point goes into client coordinates once, and the children are measured against the
      // same hwnd, so all the rectangles compare directly. PtInRect leaves out the right and
      // bottom edges: in a rectangle from 10 to 110, x 109 hits and 110 misses.
      ScreenToClient(hwnd, &point);
      if (!PtInRect(&own, point))
        return S_FALSE;
      // Only direct children are tried, and the first showing one that contains the point wins, so
      // their order decides where they overlap. A client goes deeper by asking the object it gets.
      for (const AtkRef& child : all.tree.children_of(object.get()))
      {
        RECT rect;
        if (has_state(child.get(), ATK_STATE_SHOWING) && window_extents(child.get(), hwnd, rect) &&
            PtInRect(&rect, point))
          return dispatch_result(all, child.get(), result);
      }
      result->vt = VT_I4;
      result->lVal = CHILDID_SELF;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override
  {
    return guarded([&]() -> HRESULT {
      AtkRef target;
      const HRESULT found = resolve(child, target);
      if (FAILED(found))
        return found;
      if (!ATK_IS_ACTION(target.get()) || atk_action_get_n_actions(ATK_ACTION(target.get())) < 1)
        return DISP_E_MEMBERNOTFOUND;
      // The object has an action but cannot take it now: E_FAIL, as against DISP_E_MEMBERNOTFOUND
      // for one that has none.
      if (!is_actionable(target.get()))
        return E_FAIL;
      defer_default_action(target.get());
      return S_OK;
    });
  }

  // MSAA itself no longer lets a client rename an object.
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override
  {
    return guarded([&]() -> HRESULT {
      AtkRef target;
      const HRESULT found = resolve(child, target);
      if (FAILED(found))
        return found;
      if (!ATK_IS_EDITABLE_TEXT(target.get()) || !has_state(target.get(), ATK_STATE_EDITABLE))
        return DISP_E_MEMBERNOTFOUND;
      if (!is_actionable(target.get()))
        return E_FAIL;
      gchar* const utf8 =
          g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(value),
                          value != nullptr ? static_cast<glong>(all.api.sys_string_len(value)) : 0,
                          nullptr, nullptr, nullptr);
      // Text that is not valid UTF-16, such as a lone surrogate, does not convert and is refused
      // before anything changes.
      if (utf8 == nullptr)
        return E_INVALIDARG;
      std::string text(utf8);
      g_free(utf8);
      defer_set_text(target.get(), std::move(text));
      return S_OK;
    });
  }

private:
  // The map made holds a bare pointer to this object, so its end must be announced. The body runs
  // before the member object drops its reference, so the ATK address used as key cannot yet belong
  // to another object.
  ~Accessible() override { all.forget(object.get()); }

  std::vector<Child> listed_children() override
  {
    std::vector<Child> children;
    // Raised before use, so the first child gets 1, the number resolve expects. A simple child
    // followed by a panel with children gives 1 without an object and 2 with one.
    LONG position = 0;
    for (const AtkRef& child : all.tree.children_of(object.get()))
      children.push_back(Child{++position, is_simple(all.tree, child.get())
                                               ? nullptr
                                               : DispatchRef(all.accessible_for(child.get()))});
    return children;
  }

  // The object a child id names: this one, a child by its position, or a
  // descendant by the number its events gave it.
  HRESULT resolve(const VARIANT& child, AtkRef& target)
  {
    // Tested before the id, so that every use of an object whose widget has gone gives the same
    // error.
    if (widget_of(object.get()) == nullptr)
      return CO_E_OBJNOTCONNECTED;
    if (child.vt != VT_I4)
      return E_INVALIDARG;
    if (child.lVal == CHILDID_SELF)
    {
      target = new_ref(object.get());
      return S_OK;
    }
    if (child.lVal > 0)
    {
      // With three children, id 3 takes index 2 and id 4 is refused. A position holds only for the
      // tree as it is now.
      std::vector<AtkRef> children = all.tree.children_of(object.get());
      if (static_cast<std::size_t>(child.lVal) > children.size())
        return E_INVALIDARG;
      target = std::move(children[static_cast<std::size_t>(child.lVal) - 1]);
      return S_OK;
    }
    AtkObject* const found = all.tree.object_of_child_id(child.lVal);
    // Numbers from events are looked up in the whole tree, so one that belongs outside this object
    // must be turned down here.
    if (found == nullptr || !is_within(found, object.get()))
      return E_INVALIDARG;
    target = new_ref(found);
    return S_OK;
  }

  // The common path of the getters that take a child id: call runs only once the id is resolved,
  // and target holds a reference until it returns.
  template <typename Out, typename Call> HRESULT on_child(VARIANT child, Out* out, Call call)
  {
    return out_call(out, [&]() -> HRESULT {
      AtkRef target;
      const HRESULT found = resolve(child, target);
      return FAILED(found) ? found : call(target.get());
    });
  }
  // Not owned: the Accessibles must outlive every object it made, since even the destructor calls
  // it.
  Accessibles& all;
  AtkRef object;
};

} // namespace

// Drops the references held for the previous shape of the tree. Objects a client still holds live
// on by the client's own references.
void Accessibles::let_go_of_a_changed_tree()
{
  if (kept_generation == tree.generation())
    return;
  // Noted before anything is released, so that a call coming back in during the releases returns
  // at once.
  kept_generation = tree.generation();
  // Moved out first: an object let go of may take others with it.
  std::vector<DispatchRef> old = std::move(kept);
  // A moved-from vector need not be empty. The releases themselves happen when old goes out of
  // scope, with kept already in order.
  kept.clear();
}

// Returns an object with a reference that the caller must release or pass on.
IDispatch* Accessibles::accessible_for(AtkObject* object)
{
  // Must come before the lookup: letting go can destroy objects, and a pointer found earlier could
  // be one of them.
  let_go_of_a_changed_tree();
  const auto known = made.find(object);
  if (known != made.end())
  {
    // Not put back in kept: an object that outlived a change of the tree lasts only as long as
    // others hold it.
    known->second->AddRef();
    return known->second;
  }
  IDispatch* const accessible = new Accessible(*this, object);
  made[object] = accessible;
  // Two owners need two references: kept takes over one, the caller gets the other.
  accessible->AddRef();
  kept.emplace_back(accessible);
  return accessible;
}
} // namespace msaa
