// The yardstick of the screen-reader figures: a plain Windows window whose
// client area answers MSAA from one object, the dialog's sixteen controls
// being simple elements of it (child ids), from a table. oleacc is linked,
// so it loads at start.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <oleacc.h>

namespace
{
// One row of the table below. A null text means the control has none: the methods of Client turn
// it into S_FALSE, or into DISP_E_MEMBERNOTFOUND for a value.
struct Control
{
  long role;
  const wchar_t* name;
  const wchar_t* value;
  // Also decides the state: get_accState calls a control focusable only when it has an action.
  const wchar_t* action;
};

// The dialog's controls, in its order, with what a screen reader asks.
const Control controls[] = {
    {ROLE_SYSTEM_STATICTEXT, L"Largeur", nullptr, nullptr},
    {ROLE_SYSTEM_TEXT, L"Largeur", L"800", L"Activer"},
    {ROLE_SYSTEM_STATICTEXT, L"Hauteur", nullptr, nullptr},
    {ROLE_SYSTEM_TEXT, L"Hauteur", L"600", L"Activer"},
    {ROLE_SYSTEM_SEPARATOR, nullptr, nullptr, nullptr},
    {ROLE_SYSTEM_CHECKBUTTON, L"Miroir", nullptr, L"Basculer"},
    {ROLE_SYSTEM_CHECKBUTTON, L"Relatif", nullptr, L"Basculer"},
    {ROLE_SYSTEM_CHECKBUTTON, L"Scroll", nullptr, L"Basculer"},
    {ROLE_SYSTEM_CHECKBUTTON, L"Bouton droit", nullptr, L"Basculer"},
    {ROLE_SYSTEM_SEPARATOR, nullptr, nullptr, nullptr},
    {ROLE_SYSTEM_STATICTEXT, L"Ambiance", nullptr, nullptr},
    {ROLE_SYSTEM_RADIOBUTTON, L"Sombre", nullptr, L"Cocher"},
    {ROLE_SYSTEM_RADIOBUTTON, L"Claire", nullptr, L"Cocher"},
    {ROLE_SYSTEM_RADIOBUTTON, L"lumineuse", nullptr, L"Cocher"},
    {ROLE_SYSTEM_PUSHBUTTON, L"OK", nullptr, L"Appuyer"},
    {ROLE_SYSTEM_PUSHBUTTON, L"Annuler", nullptr, L"Appuyer"},
};
// Sixteen rows, so child ids run from 1 to 16; a long, as MSAA's counts and a VARIANT's lVal are.
constexpr long count = sizeof controls / sizeof controls[0];
// Serves as the window's caption and as the client area's accessible name.
constexpr wchar_t title[] = L"Serveur de reference";

// Null until CreateWindowW returns in WinMain; get_accParent and accLocation need it set.
HWND main_window = nullptr;

// The control a child id names, nullptr for the window itself; false for
// an id that names nothing.
bool control_of(const VARIANT& child, const Control*& control)
{
  // Ids start at 1 because CHILDID_SELF is 0: id 1 is controls[0], id 16 is controls[15], and 17
  // is refused. When refused, control stays as the caller set it.
  if (child.vt != VT_I4 || child.lVal < 0 || child.lVal > count)
    return false;
  control = child.lVal == CHILDID_SELF ? nullptr : &controls[child.lVal - 1];
  return true;
}

// Gives the caller a fresh BSTR, which the caller frees, or a null one with S_FALSE, COM's way of
// saying that the call worked but there is nothing to tell.
HRESULT text(const wchar_t* value, BSTR* out)
{
  if (out == nullptr)
    return E_POINTER;
  *out = value != nullptr ? SysAllocString(value) : nullptr;
  return value != nullptr ? S_OK : S_FALSE;
}

// The one accessible object, for the client area and its controls alike. Methods that depend on
// the child id first pass it to control_of, then answer from the table, or for the window itself
// when control comes back null; they keep no state between calls but the reference count.
class Client final : public IAccessible
{
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
  {
    // IAccessible derives from IDispatch, and that from IUnknown, so one pointer serves all three.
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
  // Reaching zero deletes nothing, since the object is a static one that lasts as long as the
  // process.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  // No type information and no calls by name: clients use IAccessible's own methods.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* info) override
  {
    *info = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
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
    // The parent is the system's standard object for the whole window: procedure answers for
    // OBJID_CLIENT alone and leaves OBJID_WINDOW to DefWindowProcW.
    return AccessibleObjectFromWindow(main_window, static_cast<DWORD>(OBJID_WINDOW),
                                      __uuidof(IDispatch), reinterpret_cast<void**>(parent));
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* children) override
  {
    *children = count;
    return S_OK;
  }
  // The controls are simple elements, with no object of their own.
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override
  {
    *out = nullptr;
    const Control* control = nullptr;
    // S_FALSE with a null object tells the client to keep asking this object, passing the child
    // id; an id outside the table is an error instead.
    return control_of(child, control) ? S_FALSE : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override
  {
    const Control* control = nullptr;
    if (!control_of(child, control))
      return E_INVALIDARG;
    return text(control != nullptr ? control->name : title, name);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override
  {
    const Control* control = nullptr;
    if (!control_of(child, control))
      return E_INVALIDARG;
    // A missing value is an error code here, not text's S_FALSE: id 2 answers "800", id 1 and the
    // window itself answer DISP_E_MEMBERNOTFOUND. The comma clears the output before giving the
    // code.
    return control != nullptr && control->value != nullptr
               ? text(control->value, value)
               : (*value = nullptr, DISP_E_MEMBERNOTFOUND);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR* out) override
  {
    return text(nullptr, out);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override
  {
    const Control* control = nullptr;
    if (!control_of(child, control))
      return E_INVALIDARG;
    role->vt = VT_I4;
    role->lVal = control != nullptr ? control->role : ROLE_SYSTEM_DIALOG;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override
  {
    const Control* control = nullptr;
    if (!control_of(child, control))
      return E_INVALIDARG;
    state->vt = VT_I4;
    // Labels and separators have no action, so they get 0, as does the window itself.
    state->lVal = control != nullptr && control->action != nullptr ? STATE_SYSTEM_FOCUSABLE : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* out) override { return text(nullptr, out); }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override
  {
    *topic = 0;
    return text(nullptr, file);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* out) override
  {
    return text(nullptr, out);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override
  {
    focus->vt = VT_EMPTY;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override
  {
    selection->vt = VT_EMPTY;
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override
  {
    const Control* control = nullptr;
    if (!control_of(child, control))
      return E_INVALIDARG;
    // The window itself has no action, and answers S_FALSE like a label.
    return text(control != nullptr ? control->action : nullptr, action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long, VARIANT) override { return DISP_E_MEMBERNOTFOUND; }
  // The controls side by side in a row of the client area.
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                        VARIANT child) override
  {
    const Control* control = nullptr;
    if (!control_of(child, control))
      return E_INVALIDARG;
    // A client rectangle starts at 0,0, so right and bottom are its width and height; the place on
    // the screen comes from ClientToScreen.
    RECT area;
    GetClientRect(main_window, &area);
    POINT origin{0, 0};
    ClientToScreen(main_window, &origin);
    // Each control is 40 pixels wide: id 1 starts at the left edge, id 16 at 15 * 40 = 600. For
    // the window itself this is -1 and goes unused.
    const long place = child.lVal - 1;
    *left = origin.x + (control != nullptr ? 40 * place : 0);
    *top = origin.y;
    *width = control != nullptr ? 40 : area.right;
    *height = control != nullptr ? 30 : area.bottom;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long, VARIANT, VARIANT* end) override
  {
    end->vt = VT_EMPTY;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long, long, VARIANT* result) override
  {
    result->vt = VT_I4;
    result->lVal = CHILDID_SELF;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT) override { return DISP_E_MEMBERNOTFOUND; }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return DISP_E_MEMBERNOTFOUND; }

private:
  // Starts at 1 for the static object's own hold on itself.
  ULONG references = 1;
};

Client client;

LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
  // Only the low 32 bits of lparam hold the object id. Cut to a DWORD and read as signed,
  // 0xfffffffc becomes -4, which is OBJID_CLIENT, whether or not a 64-bit lparam was
  // sign-extended.
  if (message == WM_GETOBJECT && static_cast<LONG>(static_cast<DWORD>(lparam)) == OBJID_CLIENT)
    return LresultFromObject(__uuidof(IAccessible),
                             static_cast<DWORD>(wparam) == 0xffffffff ? 0 : wparam, &client);
  // Closing the window destroys it through DefWindowProcW; the quit message then ends WinMain's
  // loop.
  if (message == WM_DESTROY)
    PostQuitMessage(0);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}
} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
  // In a single-threaded apartment, COM delivers calls from other processes through this thread's
  // messages, so the loop below must run for a screen reader to get answers.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  WNDCLASSW kind{};
  kind.lpfnWndProc = procedure;
  kind.hInstance = instance;
  kind.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // A system colour stands in for a brush when 1 is added to its number.
  kind.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  kind.lpszClassName = L"ReferenceServer";
  RegisterClassW(&kind);
  main_window =
      CreateWindowW(kind.lpszClassName, title, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU,
                    CW_USEDEFAULT, CW_USEDEFAULT, 700, 180, nullptr, nullptr, instance, nullptr);
  ShowWindow(main_window, SW_SHOW);
  MSG message;
  // Above 0 rather than non-zero, because GetMessageW returns 0 on quitting but -1 on an error.
  while (GetMessageW(&message, nullptr, 0, 0) > 0)
  {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  CoUninitialize();
  return 0;
}
