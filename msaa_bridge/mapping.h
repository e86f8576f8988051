#ifndef MIRTAVELONQUIS_MAPPING_H
#define MIRTAVELONQUIS_MAPPING_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atk/atk.h>

// What ATK's roles and states are in MSAA's words.
namespace msaa
{
LONG msaa_role(AtkObject* object);
LONG msaa_state(AtkObject* object);
// An entry or text view: its text is its value, not its name.
bool is_text_field(AtkObject* object);
} // namespace msaa

#endif
