#ifndef MIRTAVELONQUIS_ACCESSIBLE_H
#define MIRTAVELONQUIS_ACCESSIBLE_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtk/gtk.h>

// The MSAA side of GTK's accessible objects. Boxes (ATK fillers) are left
// out of the tree: their children count as their parent's, as the controls
// of a native dialog are all the dialog's own.
namespace msaa
{
// What a top-level window answers to WM_GETOBJECT for its client area: the
// result of LresultFromObject, or 0 to leave the request to Windows.
LRESULT client_object(GtkWidget* window, WPARAM flags) noexcept;

// What the first client's request sets going, once: the accessible
// objects, and the events told from them. False when it cannot.
bool start_serving();

// The events a client hooks, each sent for the object's window once that
// window is on the screen. The focus is told from the start, from the
// toolkit; the rest once a client has asked.
void focus_moved(GtkWidget* widget);
void state_changed(AtkObject* object);
void text_changed(AtkObject* object);
void name_changed(AtkObject* object);
// A top-level window has just been shown: the focus it took before it had
// a window of Windows' own is told now, and a message box is an alert.
void window_shown(GtkWidget* window);
} // namespace msaa

#endif
