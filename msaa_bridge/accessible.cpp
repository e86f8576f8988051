#include "accessible.h"

#include <gdk/gdkwin32.h>
#include <oleacc.h>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace msaa
{
namespace
{
struct Unref
{
  void operator()(gpointer object) const { g_object_unref(object); }
};
using AtkRef = std::unique_ptr<AtkObject, Unref>;

AtkRef new_ref(AtkObject* object)
{
  if (object != nullptr)
    g_object_ref(object);
  return AtkRef(object);
}

class Accessible;

// What MSAA needs of oleacc and oleaut32, loaded when a client first asks,
// so that a program nobody reads never loads them.
struct Api
{
  decltype(&LresultFromObject) lresult_from_object = nullptr;
  decltype(&AccessibleObjectFromWindow) accessible_object_from_window = nullptr;
  decltype(&SysAllocStringLen) sys_alloc_string_len = nullptr;
  decltype(&SysStringLen) sys_string_len = nullptr;
};

template <typename Function> void find(HMODULE library, const char* name, Function& function)
{
  // Through void (*)(), which any function pointer may be cast to and from.
  using Any = void (*)();
  function = library != nullptr
                 ? reinterpret_cast<Function>(reinterpret_cast<Any>(GetProcAddress(library, name)))
                 : nullptr;
}

bool load(Api& api)
{
  const HMODULE oleacc = LoadLibraryW(L"oleacc.dll");
  const HMODULE oleaut32 = LoadLibraryW(L"oleaut32.dll");
  find(oleacc, "LresultFromObject", api.lresult_from_object);
  find(oleacc, "AccessibleObjectFromWindow", api.accessible_object_from_window);
  find(oleaut32, "SysAllocStringLen", api.sys_alloc_string_len);
  find(oleaut32, "SysStringLen", api.sys_string_len);
  return api.lresult_from_object != nullptr && api.accessible_object_from_window != nullptr &&
         api.sys_alloc_string_len != nullptr && api.sys_string_len != nullptr;
}

// The COM objects live as long as their clients hold them, which may be
// longer than any scope of the program: what finds them lives as long as
// the process, and is never destroyed, so that a late Release finds it.
struct Registry
{
  std::unordered_map<AtkObject*, Accessible*> accessibles;
  // Events name a widget (or an object that is none) by a number of its
  // own, which its accessible object is found by when a client asks.
  std::unordered_map<LONG, GObject*> by_child_id;
  LONG last_child_id = 0;
  // The focus a window took before Windows showed it.
  GtkWidget* pending_focus = nullptr;
  // Whether a client has asked yet, and all is loaded for it.
  bool serving = false;
  Api api;
};

Registry& registry()
{
  static Registry* const instance = new Registry;
  return *instance;
}

GtkWidget* widget_of(AtkObject* object)
{
  return GTK_IS_ACCESSIBLE(object) ? gtk_accessible_get_widget(GTK_ACCESSIBLE(object)) : nullptr;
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
  g_object_unref(set);
  return found;
}

// Layout boxes, which a screen reader has nothing to say about.
bool is_skipped(AtkObject* object)
{
  return atk_object_get_role(object) == ATK_ROLE_FILLER && !is_window(object);
}

void add_children(AtkObject* object, std::vector<AtkRef>& children)
{
  const gint count = atk_object_get_n_accessible_children(object);
  for (gint i = 0; i < count; ++i)
  {
    AtkRef child(atk_object_ref_accessible_child(object, i));
    if (!child)
      continue;
    if (is_skipped(child.get()))
      add_children(child.get(), children);
    else
      children.push_back(std::move(child));
  }
}

std::vector<AtkRef> children_of(AtkObject* object)
{
  std::vector<AtkRef> children;
  add_children(object, children);
  return children;
}

// No new reference; nullptr above the top-level window.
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
  while (object != nullptr && !is_window(object))
    object = atk_object_get_parent(object);
  return object;
}

bool is_within(AtkObject* object, AtkObject* ancestor)
{
  for (; object != nullptr; object = parent_of(object))
    if (object == ancestor)
      return true;
  return false;
}

HWND hwnd_of(GtkWidget* window)
{
  GdkWindow* const gdk_window = gtk_widget_get_window(window);
  return gdk_window != nullptr ? gdk_win32_window_get_impl_hwnd(gdk_window) : nullptr;
}

// The window Windows shows a widget in, once it is on the screen.
HWND shown_hwnd_of(GtkWidget* widget)
{
  GtkWidget* const window = widget != nullptr ? gtk_widget_get_toplevel(widget) : nullptr;
  if (window == nullptr || !GTK_IS_WINDOW(window) || !gtk_widget_get_mapped(window))
    return nullptr;
  return hwnd_of(window);
}

HWND shown_hwnd_of(AtkObject* object)
{
  AtkObject* const window = window_object_of(object);
  return window != nullptr ? shown_hwnd_of(widget_of(window)) : nullptr;
}

void forget_child_id(gpointer id, GObject*)
{
  registry().by_child_id.erase(GPOINTER_TO_INT(id));
}

GQuark child_id_quark()
{
  static const GQuark quark = g_quark_from_static_string("mirtavelonquis-msaa-child-id");
  return quark;
}

// Events name an object inside its window by a negative number of its own,
// as MSAA asks of objects that are not a direct child; a widget's number
// is the widget's, so that it needs no accessible object until asked.
LONG child_id_of(GObject* object)
{
  if (GTK_IS_WINDOW(object) && gtk_widget_is_toplevel(GTK_WIDGET(object)))
    return CHILDID_SELF;
  const LONG known = GPOINTER_TO_INT(g_object_get_qdata(object, child_id_quark()));
  if (known != 0)
    return known;
  Registry& r = registry();
  const LONG id = -++r.last_child_id;
  r.by_child_id[id] = object;
  g_object_set_qdata(object, child_id_quark(), GINT_TO_POINTER(id));
  g_object_weak_ref(object, forget_child_id, GINT_TO_POINTER(id));
  return id;
}

LONG child_id_of(AtkObject* object)
{
  GtkWidget* const widget = widget_of(object);
  return child_id_of(widget != nullptr ? G_OBJECT(widget) : G_OBJECT(object));
}

BSTR bstr(const char* utf8)
{
  glong length = 0;
  gunichar2* const wide = g_utf8_to_utf16(utf8, -1, nullptr, &length, nullptr);
  if (wide == nullptr)
    return nullptr;
  BSTR result = registry().api.sys_alloc_string_len(reinterpret_cast<const OLECHAR*>(wide),
                                                    static_cast<UINT>(length));
  g_free(wide);
  return result;
}

HRESULT text_result(const char* utf8, BSTR* out)
{
  if (utf8 == nullptr || *utf8 == '\0')
    return S_FALSE;
  *out = bstr(utf8);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

LONG msaa_role(AtkObject* object)
{
  struct Role
  {
    AtkRole atk;
    LONG msaa;
  };
  static const Role roles[] = {
      {ATK_ROLE_FRAME, ROLE_SYSTEM_CLIENT},
      {ATK_ROLE_DIALOG, ROLE_SYSTEM_DIALOG},
      {ATK_ROLE_ALERT, ROLE_SYSTEM_ALERT},
      {ATK_ROLE_WINDOW, ROLE_SYSTEM_WINDOW},
      {ATK_ROLE_LABEL, ROLE_SYSTEM_STATICTEXT},
      {ATK_ROLE_TEXT, ROLE_SYSTEM_TEXT},
      {ATK_ROLE_ENTRY, ROLE_SYSTEM_TEXT},
      {ATK_ROLE_PASSWORD_TEXT, ROLE_SYSTEM_TEXT},
      {ATK_ROLE_SEPARATOR, ROLE_SYSTEM_SEPARATOR},
      {ATK_ROLE_CHECK_BOX, ROLE_SYSTEM_CHECKBUTTON},
      {ATK_ROLE_RADIO_BUTTON, ROLE_SYSTEM_RADIOBUTTON},
      {ATK_ROLE_PUSH_BUTTON, ROLE_SYSTEM_PUSHBUTTON},
      {ATK_ROLE_TOGGLE_BUTTON, ROLE_SYSTEM_PUSHBUTTON},
      {ATK_ROLE_FILLER, ROLE_SYSTEM_GROUPING},
      {ATK_ROLE_PANEL, ROLE_SYSTEM_GROUPING},
      {ATK_ROLE_ICON, ROLE_SYSTEM_GRAPHIC},
      {ATK_ROLE_IMAGE, ROLE_SYSTEM_GRAPHIC},
      {ATK_ROLE_COMBO_BOX, ROLE_SYSTEM_COMBOBOX},
      {ATK_ROLE_LIST, ROLE_SYSTEM_LIST},
      {ATK_ROLE_LIST_ITEM, ROLE_SYSTEM_LISTITEM},
      {ATK_ROLE_MENU_BAR, ROLE_SYSTEM_MENUBAR},
      {ATK_ROLE_MENU, ROLE_SYSTEM_MENUPOPUP},
      {ATK_ROLE_MENU_ITEM, ROLE_SYSTEM_MENUITEM},
      {ATK_ROLE_CHECK_MENU_ITEM, ROLE_SYSTEM_MENUITEM},
      {ATK_ROLE_RADIO_MENU_ITEM, ROLE_SYSTEM_MENUITEM},
      {ATK_ROLE_SCROLL_BAR, ROLE_SYSTEM_SCROLLBAR},
      {ATK_ROLE_SLIDER, ROLE_SYSTEM_SLIDER},
      {ATK_ROLE_SPIN_BUTTON, ROLE_SYSTEM_SPINBUTTON},
      {ATK_ROLE_PROGRESS_BAR, ROLE_SYSTEM_PROGRESSBAR},
      {ATK_ROLE_PAGE_TAB_LIST, ROLE_SYSTEM_PAGETABLIST},
      {ATK_ROLE_PAGE_TAB, ROLE_SYSTEM_PAGETAB},
      {ATK_ROLE_TABLE, ROLE_SYSTEM_TABLE},
      {ATK_ROLE_TREE_TABLE, ROLE_SYSTEM_OUTLINE},
      {ATK_ROLE_TOOL_BAR, ROLE_SYSTEM_TOOLBAR},
      {ATK_ROLE_STATUSBAR, ROLE_SYSTEM_STATUSBAR},
      {ATK_ROLE_TOOL_TIP, ROLE_SYSTEM_TOOLTIP},
      {ATK_ROLE_SCROLL_PANE, ROLE_SYSTEM_PANE},
      {ATK_ROLE_SPLIT_PANE, ROLE_SYSTEM_PANE},
  };
  const AtkRole role = atk_object_get_role(object);
  for (const Role& known : roles)
    if (known.atk == role)
      return known.msaa;
  return ROLE_SYSTEM_PANE;
}

bool is_text_field(AtkObject* object)
{
  const AtkRole role = atk_object_get_role(object);
  return ATK_IS_TEXT(object) &&
         (role == ATK_ROLE_TEXT || role == ATK_ROLE_ENTRY || role == ATK_ROLE_PASSWORD_TEXT);
}

LONG msaa_state(AtkObject* object)
{
  AtkStateSet* const set = atk_object_ref_state_set(object);
  if (set == nullptr)
    return STATE_SYSTEM_UNAVAILABLE;
  const auto has = [set](AtkStateType state) { return atk_state_set_contains_state(set, state); };
  LONG state = 0;
  if (!has(ATK_STATE_SENSITIVE) || !has(ATK_STATE_ENABLED) || has(ATK_STATE_DEFUNCT))
    state |= STATE_SYSTEM_UNAVAILABLE;
  if (has(ATK_STATE_FOCUSABLE))
    state |= STATE_SYSTEM_FOCUSABLE;
  // The toolkit's own focus: gail's misses what moved before it was loaded.
  GtkWidget* const widget = widget_of(object);
  if (widget != nullptr && gtk_widget_has_focus(widget))
    state |= STATE_SYSTEM_FOCUSED;
  if (has(ATK_STATE_CHECKED))
    state |= STATE_SYSTEM_CHECKED;
  if (has(ATK_STATE_PRESSED))
    state |= STATE_SYSTEM_PRESSED;
  if (has(ATK_STATE_INDETERMINATE))
    state |= STATE_SYSTEM_MIXED;
  if (!has(ATK_STATE_VISIBLE))
    state |= STATE_SYSTEM_INVISIBLE;
  else if (!has(ATK_STATE_SHOWING))
    state |= STATE_SYSTEM_OFFSCREEN;
  if (has(ATK_STATE_DEFAULT))
    state |= STATE_SYSTEM_DEFAULT;
  if (has(ATK_STATE_SELECTABLE))
    state |= STATE_SYSTEM_SELECTABLE;
  if (has(ATK_STATE_SELECTED))
    state |= STATE_SYSTEM_SELECTED;
  if (has(ATK_STATE_EXPANDABLE))
    state |= has(ATK_STATE_EXPANDED) ? STATE_SYSTEM_EXPANDED : STATE_SYSTEM_COLLAPSED;
  if (has(ATK_STATE_BUSY))
    state |= STATE_SYSTEM_BUSY;
  const AtkRole role = atk_object_get_role(object);
  if (role == ATK_ROLE_PASSWORD_TEXT)
    state |= STATE_SYSTEM_PROTECTED;
  if (role == ATK_ROLE_LABEL || (is_text_field(object) && !has(ATK_STATE_EDITABLE)))
    state |= STATE_SYSTEM_READONLY;
  g_object_unref(set);
  return state;
}

// The rectangle in the client area of the object's window; false while
// the object is not on the screen.
bool window_extents(AtkObject* object, HWND hwnd, RECT& rect)
{
  if (is_window(object))
    return GetClientRect(hwnd, &rect) != 0;
  if (!ATK_IS_COMPONENT(object))
    return false;
  gint x = 0, y = 0, width = 0, height = 0;
  atk_component_get_extents(ATK_COMPONENT(object), &x, &y, &width, &height, ATK_XY_WINDOW);
  if (width <= 0 || height <= 0)
    return false;
  rect = RECT{x, y, x + width, y + height};
  return true;
}

// What a client asks to be done runs later, from the main loop, never
// inside the client's call.
struct Deferred
{
  enum class Kind
  {
    default_action,
    take_focus,
    set_text
  };
  AtkRef object;
  Kind kind;
  std::string text;
};

gboolean run_deferred(gpointer data)
{
  const Deferred& deferred = *static_cast<Deferred*>(data);
  AtkObject* const object = deferred.object.get();
  if (widget_of(object) == nullptr)
    return G_SOURCE_REMOVE;
  switch (deferred.kind)
  {
  case Deferred::Kind::default_action:
    atk_action_do_action(ATK_ACTION(object), 0);
    break;
  case Deferred::Kind::take_focus:
    atk_component_grab_focus(ATK_COMPONENT(object));
    break;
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
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_deferred, deferred, free_deferred);
}

// A C++ exception must never cross into the client's call.
template <typename Call> HRESULT guarded(Call call) noexcept
{
  try
  {
    return call();
  }
  catch (const std::bad_alloc&)
  {
    return E_OUTOFMEMORY;
  }
  catch (...)
  {
    return E_FAIL;
  }
}

// Nor may one leave the toolkit's event that told of a change.
template <typename Call> void quietly(Call call) noexcept
{
  try
  {
    call();
  }
  catch (...)
  {
  }
}

IDispatch* accessible_for(AtkObject* object);

HRESULT dispatch_result(AtkObject* object, VARIANT* out)
{
  out->vt = VT_DISPATCH;
  out->pdispVal = accessible_for(object);
  return S_OK;
}

// One object's IAccessible, over its ATK object. Calls come on the
// toolkit's thread: COM is set up there as a single-threaded apartment.
class Accessible final : public IAccessible
{
public:
  explicit Accessible(AtkObject* atk_object) : object(new_ref(atk_object))
  {
    registry().accessibles[atk_object] = this;
  }
  Accessible(const Accessible&) = delete;
  Accessible& operator=(const Accessible&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
  {
    if (out == nullptr)
      return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible))
    {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override
  {
    const ULONG left = --references;
    if (left == 0)
      delete this;
    return left;
  }

  // The interface is reached through its own methods, never by name.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
  {
    if (count == nullptr)
      return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override
  {
    if (info != nullptr)
      *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
  {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override
  {
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override
  {
    return out_call(parent, [&]() -> HRESULT {
      if (AtkObject* const atk_parent = parent_of(object.get()))
      {
        *parent = accessible_for(atk_parent);
        return S_OK;
      }
      // Above the client area: the window, as Windows itself serves it.
      const HWND hwnd = hwnd_of(widget_of(object.get()));
      if (hwnd == nullptr)
        return S_FALSE;
      return registry().api.accessible_object_from_window(
          hwnd, static_cast<DWORD>(OBJID_WINDOW), __uuidof(IDispatch), reinterpret_cast<void**>(parent));
    });
  }

  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override
  {
    return out_call(count, [&]() -> HRESULT {
      *count = static_cast<long>(children_of(object.get()).size());
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** result) override
  {
    return out_call(result, [&]() -> HRESULT {
      if (child.vt == VT_I4 && child.lVal == CHILDID_SELF)
        return E_INVALIDARG;
      AtkRef target;
      const HRESULT found = resolve(child, target);
      if (FAILED(found))
        return found;
      *result = accessible_for(target.get());
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override
  {
    return on_child(child, name,
                    [&](AtkObject* target) { return text_result(atk_object_get_name(target), name); });
  }

  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override
  {
    return on_child(child, value, [&](AtkObject* target) -> HRESULT {
      if (!is_text_field(target) || atk_object_get_role(target) == ATK_ROLE_PASSWORD_TEXT)
        return DISP_E_MEMBERNOTFOUND;
      gchar* const text = atk_text_get_text(ATK_TEXT(target), 0, -1);
      *value = bstr(text != nullptr ? text : "");
      g_free(text);
      return *value != nullptr ? S_OK : E_OUTOFMEMORY;
    });
  }

  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override
  {
    return on_child(child, description, [&](AtkObject* target) {
      return text_result(atk_object_get_description(target), description);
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
      if (window == nullptr || !gtk_window_has_toplevel_focus(GTK_WINDOW(window)))
        return S_FALSE;
      GtkWidget* const focus_widget = gtk_window_get_focus(GTK_WINDOW(window));
      AtkObject* const focused = gtk_widget_get_accessible(focus_widget != nullptr ? focus_widget : window);
      if (focused == nullptr || !is_within(focused, object.get()))
        return S_FALSE;
      if (focused == object.get())
      {
        focus->vt = VT_I4;
        focus->lVal = CHILDID_SELF;
        return S_OK;
      }
      return dispatch_result(focused, focus);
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
      if (!ATK_IS_ACTION(target) || atk_action_get_n_actions(ATK_ACTION(target)) < 1)
        return DISP_E_MEMBERNOTFOUND;
      const gchar* name = atk_action_get_localized_name(ATK_ACTION(target), 0);
      if (name == nullptr || *name == '\0')
        name = atk_action_get_name(ATK_ACTION(target), 0);
      return text_result(name, action);
    });
  }

  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override
  {
    return guarded([&]() -> HRESULT {
      AtkRef target;
      const HRESULT found = resolve(child, target);
      if (FAILED(found))
        return found;
      if (flags != SELFLAG_TAKEFOCUS)
        return DISP_E_MEMBERNOTFOUND;
      if (!ATK_IS_COMPONENT(target.get()) || !has_state(target.get(), ATK_STATE_FOCUSABLE))
        return E_FAIL;
      defer(target.get(), Deferred::Kind::take_focus);
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                        VARIANT child) override
  {
    return guarded([&]() -> HRESULT {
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
      if (direction == NAVDIR_FIRSTCHILD || direction == NAVDIR_LASTCHILD)
      {
        const std::vector<AtkRef> children = children_of(from.get());
        if (children.empty())
          return S_FALSE;
        return dispatch_result(
            (direction == NAVDIR_FIRSTCHILD ? children.front() : children.back()).get(), end);
      }
      AtkObject* const parent = parent_of(from.get());
      if (parent == nullptr)
        return S_FALSE;
      const std::vector<AtkRef> siblings = children_of(parent);
      if (direction == NAVDIR_NEXT || direction == NAVDIR_PREVIOUS)
      {
        for (std::size_t i = 0; i < siblings.size(); ++i)
        {
          if (siblings[i].get() != from.get())
            continue;
          if (direction == NAVDIR_NEXT && i + 1 < siblings.size())
            return dispatch_result(siblings[i + 1].get(), end);
          if (direction == NAVDIR_PREVIOUS && i > 0)
            return dispatch_result(siblings[i - 1].get(), end);
          return S_FALSE;
        }
        return S_FALSE;
      }
      if (direction < NAVDIR_UP || direction > NAVDIR_RIGHT)
        return E_INVALIDARG;
      AtkObject* const nearest = nearest_sibling(from.get(), siblings, direction);
      return nearest != nullptr ? dispatch_result(nearest, end) : S_FALSE;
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
      ScreenToClient(hwnd, &point);
      if (!PtInRect(&own, point))
        return S_FALSE;
      for (const AtkRef& child : children_of(object.get()))
      {
        RECT rect;
        if (has_state(child.get(), ATK_STATE_SHOWING) && window_extents(child.get(), hwnd, rect) &&
            PtInRect(&rect, point))
          return dispatch_result(child.get(), result);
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
      if (!has_state(target.get(), ATK_STATE_SENSITIVE))
        return E_FAIL;
      defer(target.get(), Deferred::Kind::default_action);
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
      if (!has_state(target.get(), ATK_STATE_SENSITIVE))
        return E_FAIL;
      gchar* const utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(value),
                                          value != nullptr ? registry().api.sys_string_len(value) : 0,
                                          nullptr,
                                          nullptr, nullptr);
      if (utf8 == nullptr)
        return E_INVALIDARG;
      std::string text(utf8);
      g_free(utf8);
      defer(target.get(), Deferred::Kind::set_text, std::move(text));
      return S_OK;
    });
  }

private:
  ~Accessible() { registry().accessibles.erase(object.get()); }

  // The object a child id names: this one, a child by its position, or a
  // descendant by the number its events gave it.
  HRESULT resolve(const VARIANT& child, AtkRef& target)
  {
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
      std::vector<AtkRef> children = children_of(object.get());
      if (static_cast<std::size_t>(child.lVal) > children.size())
        return E_INVALIDARG;
      target = std::move(children[static_cast<std::size_t>(child.lVal) - 1]);
      return S_OK;
    }
    const auto known = registry().by_child_id.find(child.lVal);
    if (known == registry().by_child_id.end())
      return E_INVALIDARG;
    AtkObject* const found = GTK_IS_WIDGET(known->second)
                                 ? gtk_widget_get_accessible(GTK_WIDGET(known->second))
                                 : ATK_OBJECT(known->second);
    if (found == nullptr || !is_within(found, object.get()))
      return E_INVALIDARG;
    target = new_ref(found);
    return S_OK;
  }

  template <typename Out, typename Call> static HRESULT out_call(Out* out, Call call) noexcept
  {
    if (out == nullptr)
      return E_POINTER;
    clear(out);
    return guarded(call);
  }
  template <typename Out, typename Call> HRESULT on_child(VARIANT child, Out* out, Call call)
  {
    return out_call(out, [&]() -> HRESULT {
      AtkRef target;
      const HRESULT found = resolve(child, target);
      return FAILED(found) ? found : call(target.get());
    });
  }
  static void clear(BSTR* out) { *out = nullptr; }
  static void clear(IDispatch** out) { *out = nullptr; }
  static void clear(long* out) { *out = 0; }
  static void clear(VARIANT* out)
  {
    *out = VARIANT{};
    out->vt = VT_EMPTY;
  }

  // The nearest sibling beyond the object's edge that faces the
  // direction, level with it (for left and right) or above or below it.
  static AtkObject* nearest_sibling(AtkObject* from, const std::vector<AtkRef>& siblings,
                                    long direction)
  {
    const HWND hwnd = shown_hwnd_of(from);
    RECT start;
    if (hwnd == nullptr || !window_extents(from, hwnd, start))
      return nullptr;
    const long start_x = (start.left + start.right) / 2, start_y = (start.top + start.bottom) / 2;
    AtkObject* nearest = nullptr;
    long best = 0;
    for (const AtkRef& sibling : siblings)
    {
      RECT rect;
      if (sibling.get() == from || !window_extents(sibling.get(), hwnd, rect))
        continue;
      const long x = (rect.left + rect.right) / 2, y = (rect.top + rect.bottom) / 2;
      const bool level = rect.top < start.bottom && rect.bottom > start.top;
      const bool above_or_below = rect.left < start.right && rect.right > start.left;
      const bool beyond = (direction == NAVDIR_LEFT && level && x < start.left) ||
                          (direction == NAVDIR_RIGHT && level && x > start.right) ||
                          (direction == NAVDIR_UP && above_or_below && y < start.top) ||
                          (direction == NAVDIR_DOWN && above_or_below && y > start.bottom);
      const long distance = direction == NAVDIR_LEFT || direction == NAVDIR_RIGHT
                                ? (x > start_x ? x - start_x : start_x - x)
                                : (y > start_y ? y - start_y : start_y - y);
      if (beyond && (nearest == nullptr || distance < best))
      {
        nearest = sibling.get();
        best = distance;
      }
    }
    return nearest;
  }

  AtkRef object;
  ULONG references = 1;
};

// The one IAccessible of an object, so that a client sees the same object
// each time; a new reference.
IDispatch* accessible_for(AtkObject* object)
{
  Registry& r = registry();
  const auto known = r.accessibles.find(object);
  if (known != r.accessibles.end())
  {
    known->second->AddRef();
    return known->second;
  }
  return new Accessible(object);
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
  Registry& r = registry();
  if (r.pending_focus != nullptr)
    g_object_remove_weak_pointer(G_OBJECT(r.pending_focus),
                                 reinterpret_cast<gpointer*>(&r.pending_focus));
  r.pending_focus = nullptr;
}
} // namespace

LRESULT client_object(GtkWidget* window, WPARAM flags) noexcept
{
  try
  {
    // COM comes up on the first client's request, on this thread, the
    // toolkit's: a single-threaded apartment delivers every call here.
    static const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Registry& r = registry();
    if (FAILED(com))
      return 0;
    if (!r.serving)
    {
      if (!load(r.api) || !start_serving())
        return 0;
      r.serving = true;
    }
    AtkObject* const object = gtk_widget_get_accessible(window);
    if (object == nullptr)
      return 0;
    IDispatch* const accessible = accessible_for(object);
    const LRESULT result = r.api.lresult_from_object(__uuidof(IAccessible), flags, accessible);
    accessible->Release();
    return result;
  }
  catch (...)
  {
    return 0;
  }
}

void focus_moved(GtkWidget* widget)
{
  quietly([&] {
    forget_pending_focus();
    if (shown_hwnd_of(widget) != nullptr)
    {
      notify(EVENT_OBJECT_FOCUS, widget);
      return;
    }
    Registry& r = registry();
    r.pending_focus = widget;
    g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&r.pending_focus));
  });
}

void state_changed(AtkObject* object)
{
  quietly([&] { notify(EVENT_OBJECT_STATECHANGE, object); });
}

void text_changed(AtkObject* object)
{
  quietly([&] {
    notify(is_text_field(object) ? EVENT_OBJECT_VALUECHANGE : EVENT_OBJECT_NAMECHANGE, object);
  });
}

void name_changed(AtkObject* object)
{
  quietly([&] { notify(EVENT_OBJECT_NAMECHANGE, object); });
}

void window_shown(GtkWidget* window)
{
  quietly([&] {
    GtkWidget* const pending = registry().pending_focus;
    if (pending != nullptr && gtk_widget_get_toplevel(pending) == window)
    {
      forget_pending_focus();
      notify(EVENT_OBJECT_FOCUS, pending);
    }
    // Before a client has asked, what the window will be is known from
    // the toolkit's own message box, which is an alert.
    const bool alert =
        registry().serving
            ? atk_object_get_role(gtk_widget_get_accessible(window)) == ATK_ROLE_ALERT
            : GTK_IS_MESSAGE_DIALOG(window);
    if (alert)
      notify(EVENT_SYSTEM_ALERT, window);
  });
}
} // namespace msaa
