#include "msaa_bridge.h"

#include "accessible.h"
#include "atk_tree.h"
#include "com_support.h"
#include "events.h"

#include <commctrl.h>
#include <gdk/gdkwin32.h>
#include <gtk/gtk.h>
#include <oleacc.h>

#include <cstring>

namespace
{
// Objects asked for before gail was loaded are GTK's stand-ins, which tell
// nothing: each is made again, by gail, with what the program set on it.
void remake_early_objects(GtkWidget* widget, gpointer)
{
  AtkObject* const early = msaa::kept_object_of(widget);
  if (early != nullptr && ATK_IS_NO_OP_OBJECT(early))
  {
    msaa::forget_kept_object(widget);
    AtkObject* const made = gtk_widget_get_accessible(widget);
    const AtkRole role = atk_object_get_role(early);
    if (role != ATK_ROLE_INVALID && role != ATK_ROLE_UNKNOWN)
      atk_object_set_role(made, role);
    if (const gchar* const name = atk_object_get_name(early))
      atk_object_set_name(made, name);
    if (const gchar* const description = atk_object_get_description(early))
      atk_object_set_description(made, description);
    // As gail makes the object of a widget of that kind.
    const AtkRole by_kind = msaa::role_of_kind(widget);
    if (by_kind != ATK_ROLE_INVALID)
      atk_object_set_role(made, by_kind);
    g_object_unref(early);
  }
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(GTK_CONTAINER(widget), remake_early_objects, nullptr);
}

void remake_early_objects()
{
  GList* const windows = gtk_window_list_toplevels();
  for (GList* window = windows; window != nullptr; window = window->next)
    remake_early_objects(GTK_WIDGET(window->data), nullptr);
  g_list_free(windows);
}

// GTK makes real accessible objects only with its module gail loaded,
// which it loads from its own module folder when asked through this
// setting.
bool load_gail()
{
  GtkSettings* const settings = gtk_settings_get_default();
  if (settings == nullptr)
    return false;
  gchar* modules = nullptr;
  g_object_get(settings, "gtk-modules", &modules, nullptr);
  if (modules == nullptr || std::strstr(modules, "gail") == nullptr)
  {
    gchar* const wanted = modules != nullptr && *modules != '\0'
                              ? g_strconcat(modules, ":gail", nullptr)
                              : g_strdup("gail");
    g_object_set(settings, "gtk-modules", wanted, nullptr);
    g_free(wanted);
  }
  g_free(modules);
  return msaa::is_gail_loaded();
}

// The first object handed to another process sets up this thread's
// remoting (its endpoint, the interface's stub): done on the first
// window's object, marshaled and let go at once.
void ready_remoting(msaa::Accessibles& accessibles)
{
  GList* const windows = gtk_window_list_toplevels();
  AtkObject* const object =
      windows != nullptr ? gtk_widget_get_accessible(GTK_WIDGET(windows->data)) : nullptr;
  g_list_free(windows);
  IStream* stream = nullptr;
  if (object == nullptr || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)))
    return;
  IDispatch* const accessible = accessibles.accessible_for(object);
  if (SUCCEEDED(CoMarshalInterface(stream, __uuidof(IAccessible), accessible, MSHCTX_LOCAL, nullptr,
                                   MSHLFLAGS_NORMAL)))
  {
    const LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    CoReleaseMarshalData(stream);
  }
  accessible->Release();
  stream->Release();
}

// A screen reader that has the window's object asks next what is in it:
// the window's first drawing, due anyway, is done while that question
// travels, instead of holding it up once it comes.
gboolean draw_now(gpointer) noexcept
{
  gdk_window_process_all_updates();
  return G_SOURCE_REMOVE;
}

// oleacc and oleaut32 loaded on a thread of their own while the first
// window is built, so that readying it finds them loaded; the main thread
// loads them itself if they are not yet, or if no thread could be had.
gpointer preload_api(gpointer) noexcept
{
  LoadLibraryW(L"oleacc.dll");
  LoadLibraryW(L"oleaut32.dll");
  return nullptr;
}

GtkWidget* emitter(const GValue* values) { return GTK_WIDGET(g_value_get_object(&values[0])); }

bool is_top_level_window(GtkWidget* widget)
{
  return GTK_IS_WINDOW(widget) && gtk_widget_is_toplevel(widget);
}
} // namespace

namespace msaa
{
// All the bridge knows, made once and kept for the process: a client may
// call after any scope of the program. Whether it serves is one state,
// decided here alone.
class Bridge
{
public:
  Bridge() : accessibles(tree, api), events(tree) {}
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void install();
  // The system tells screen readers of each new window, and the bridge
  // the rest from the start; only while it readies does it answer nothing.
  bool hears() const { return state != State::readying; }

private:
  enum class State
  {
    // Nothing loaded: no window made yet, or the last readying failed.
    not_asked,
    // Loading what a first answer needs, on the way to the first window.
    readying,
    // Everything loaded; requests are answered.
    serving,
  };

  void ready();
  bool start_serving();
  LRESULT client_object(GtkWidget* window, WPARAM flags) noexcept;

  static gboolean on_realize(GSignalInvocationHint*, guint, const GValue* values, gpointer bridge);
  static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                           UINT_PTR bridge, DWORD_PTR window);

  State state = State::not_asked;
  // Whether a client has had its first answer.
  bool answered = false;
  Api api;
  Tree tree;
  Accessibles accessibles;
  Events events;
};

// What the first answer needs: COM on this thread, the toolkit's (a
// single-threaded apartment delivers every call here), the libraries,
// gail and the events told from ATK. Tried again while it cannot.
void Bridge::ready()
{
  if (state != State::not_asked)
    return;
  state = State::readying;
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (SUCCEEDED(com) && start_serving())
  {
    state = State::serving;
    return;
  }
  if (SUCCEEDED(com))
    CoUninitialize();
  state = State::not_asked;
}

bool Bridge::start_serving()
{
  if (!load_api(api) || !load_gail())
    return false;
  remake_early_objects();
  tree.changed();
  events.watch_atk();
  ready_remoting(accessibles);
  return true;
}

// What a top-level window answers to WM_GETOBJECT for its client area: the
// result of LresultFromObject, or 0 to leave the request to Windows.
LRESULT Bridge::client_object(GtkWidget* window, WPARAM flags) noexcept
{
  try
  {
    ready();
    if (state != State::serving)
      return 0;
    AtkObject* const object = gtk_widget_get_accessible(window);
    if (object == nullptr)
      return 0;
    IDispatch* const accessible = accessibles.accessible_for(object);
    const LRESULT result = api.lresult_from_object(__uuidof(IAccessible), flags, accessible);
    accessible->Release();
    if (!answered)
      g_idle_add_full(G_PRIORITY_HIGH, draw_now, nullptr, nullptr);
    answered = true;
    return result;
  }
  catch (...)
  {
    return 0;
  }
}

// The subclass's id is the bridge, its data the window.
LRESULT CALLBACK Bridge::window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                          UINT_PTR bridge, DWORD_PTR window)
{
  if (message == WM_GETOBJECT && static_cast<LONG>(static_cast<DWORD>(lparam)) == OBJID_CLIENT)
  {
    // Wine sends 0xffffffff where Windows sends 0.
    const WPARAM flags = static_cast<DWORD>(wparam) == 0xffffffff ? 0 : wparam;
    const LRESULT result = reinterpret_cast<Bridge*>(bridge)->client_object(
        reinterpret_cast<GtkWidget*>(window), flags);
    if (result > 0)
      return result;
  }
  else if (message == WM_NCDESTROY)
    RemoveWindowSubclass(hwnd, window_procedure, bridge);
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

// Each top-level window answers for itself from the moment Windows has
// made it; the window lives as long as the subclass does. A client may
// ask the moment the window shows, whether or not it said it is a screen
// reader: what it needs is ready before then, as the first window is
// realized on its way to the screen.
gboolean Bridge::on_realize(GSignalInvocationHint*, guint, const GValue* values, gpointer bridge)
{
  GtkWidget* const widget = emitter(values);
  if (!is_top_level_window(widget))
    return TRUE;
  auto& self = *static_cast<Bridge*>(bridge);
  if (const HWND hwnd = gdk_win32_window_get_impl_hwnd(gtk_widget_get_window(widget)))
    SetWindowSubclass(hwnd, window_procedure, reinterpret_cast<UINT_PTR>(&self),
                      reinterpret_cast<DWORD_PTR>(widget));
  try
  {
    self.ready();
  }
  catch (...)
  {
  }
  return TRUE;
}

// Until the first window is made, only what costs nothing here: each
// top-level window answering for itself, the focus told as it moves, and
// the libraries loaded off this thread.
void Bridge::install()
{
  if (GThread* const loader = g_thread_try_new("msaa-libraries", preload_api, nullptr, nullptr))
    g_thread_unref(loader);
  // Its signals exist once its class is made, as the first widget would.
  g_type_class_ref(GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, on_realize, this,
                             nullptr);
  events.watch_toolkit();
}
} // namespace msaa

msaa::Bridge& install_msaa_bridge()
{
  auto* const bridge = new msaa::Bridge;
  bridge->install();
  return *bridge;
}

bool msaa_bridge_hears(const msaa::Bridge& bridge) { return bridge.hears(); }
