#ifndef MIRTAVELONQUIS_ACCESSIBLE_H
#define MIRTAVELONQUIS_ACCESSIBLE_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atk/atk.h>

// The IAccessible of GTK's accessible objects, which a client reads and
// drives. Calls come on the toolkit's thread: COM is set up there as a
// single-threaded apartment.
namespace msaa
{
// The one IAccessible of an object, so that a client sees the same object
// each time; a new reference.
IDispatch* accessible_for(AtkObject* object);
} // namespace msaa

#endif
