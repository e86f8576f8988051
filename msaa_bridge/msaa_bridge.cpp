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
constexpr UINT_PTR subclass_id = 1;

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
  const gchar* const toolkit = atk_get_toolkit_name();
  return toolkit != nullptr && std::strcmp(toolkit, "GAIL") == 0;
}

// The first object handed to another process sets up this thread's
// remoting (its endpoint, the interface's stub): done on the first
// window's object, marshaled and let go at once.
void ready_remoting()
{
  GList* const windows = gtk_window_list_toplevels();
  AtkObject* const object =
      windows != nullptr ? gtk_widget_get_accessible(GTK_WIDGET(windows->data)) : nullptr;
  g_list_free(windows);
  IStream* stream = nullptr;
  if (object == nullptr || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)))
    return;
  IDispatch* const accessible = msaa::accessible_for(object);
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

// What the first answer needs, once: the libraries, gail and the events
// told from ATK. False when it cannot.
bool start_serving()
{
  if (!msaa::load_api() || !load_gail())
    return false;
  remake_early_objects();
  msaa::tree_changed();
  msaa::watch_atk();
  ready_remoting();
  return true;
}

// COM, on this thread, the toolkit's: a single-threaded apartment delivers
// every call here; then what the first answer needs. Tried again at each
// request while it cannot.
bool serving()
{
  static const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  static bool started = false;
  if (SUCCEEDED(com) && !started)
    started = start_serving();
  return started;
}

// Once the first window is shown and drawn, with nothing else to do: a
// screen reader's first question then finds everything loaded, and the
// window showed as fast as without.
gboolean get_ready(gpointer) noexcept
{
  try
  {
    serving();
  }
  catch (...)
  {
  }
  return G_SOURCE_REMOVE;
}

// A screen reader that has the window's object asks next what is in it:
// the window's first drawing, due anyway, is done while that question
// travels, instead of holding it up once it comes.
gboolean draw_now(gpointer) noexcept
{
  gdk_window_process_all_updates();
  return G_SOURCE_REMOVE;
}

// What a top-level window answers to WM_GETOBJECT for its client area: the
// result of LresultFromObject, or 0 to leave the request to Windows.
LRESULT client_object(GtkWidget* window, WPARAM flags) noexcept
{
  try
  {
    if (!serving())
      return 0;
    AtkObject* const object = gtk_widget_get_accessible(window);
    if (object == nullptr)
      return 0;
    IDispatch* const accessible = msaa::accessible_for(object);
    const LRESULT result =
        msaa::api().lresult_from_object(__uuidof(IAccessible), flags, accessible);
    accessible->Release();
    static bool asked_before = false;
    if (!asked_before)
      g_idle_add_full(G_PRIORITY_HIGH, draw_now, nullptr, nullptr);
    asked_before = true;
    return result;
  }
  catch (...)
  {
    return 0;
  }
}

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                  DWORD_PTR window)
{
  if (message == WM_GETOBJECT && static_cast<LONG>(static_cast<DWORD>(lparam)) == OBJID_CLIENT)
  {
    // Wine sends 0xffffffff where Windows sends 0.
    const WPARAM flags = static_cast<DWORD>(wparam) == 0xffffffff ? 0 : wparam;
    const LRESULT result = client_object(reinterpret_cast<GtkWidget*>(window), flags);
    if (result > 0)
      return result;
  }
  else if (message == WM_NCDESTROY)
    RemoveWindowSubclass(hwnd, window_procedure, subclass_id);
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

GtkWidget* emitter(const GValue* values) { return GTK_WIDGET(g_value_get_object(&values[0])); }

bool is_top_level_window(GtkWidget* widget)
{
  return GTK_IS_WINDOW(widget) && gtk_widget_is_toplevel(widget);
}

// Each top-level window answers for itself from the moment Windows has
// made it; the window lives as long as the subclass does.
gboolean on_realize(GSignalInvocationHint*, guint, const GValue* values, gpointer)
{
  GtkWidget* const widget = emitter(values);
  if (!is_top_level_window(widget))
    return TRUE;
  if (const HWND hwnd = gdk_win32_window_get_impl_hwnd(gtk_widget_get_window(widget)))
    SetWindowSubclass(hwnd, window_procedure, subclass_id, reinterpret_cast<DWORD_PTR>(widget));
  // A screen reader that runs asks the moment the window shows: what it
  // needs is ready before then. Without one, the window shows as fast as
  // without the bridge, and the rest comes at the first idle after: it is
  // realized on its way to the screen.
  static bool readying = false;
  if (readying)
    return TRUE;
  readying = true;
  BOOL reader = FALSE;
  if (SystemParametersInfoW(SPI_GETSCREENREADER, 0, &reader, 0) && reader)
    get_ready(nullptr);
  else
    g_idle_add_full(G_PRIORITY_LOW, get_ready, nullptr, nullptr);
  return TRUE;
}

} // namespace

// Until the first window is shown, only what costs nothing: each top-level
// window answering for itself, and the focus told as it moves.
void install_msaa_bridge()
{
  // Its signals exist once its class is made, as the first widget would.
  g_type_class_ref(GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, on_realize, nullptr,
                             nullptr);
  msaa::watch_toolkit();
}
