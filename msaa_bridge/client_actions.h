#ifndef MIRTAVELONQUIS_CLIENT_ACTIONS_H
#define MIRTAVELONQUIS_CLIENT_ACTIONS_H

#include <atk/atk.h>

#include <string>

// What a client asks to be done runs later, from the main loop, never
// inside the client's call; on an object that is gone by then, or that a
// user could no longer act on, nothing.
namespace msaa
{
void defer_default_action(AtkObject* object);
void defer_take_focus(AtkObject* object);
void defer_set_text(AtkObject* object, std::string text);
} // namespace msaa

#endif
