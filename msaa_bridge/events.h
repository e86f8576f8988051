#ifndef MIRTAVELONQUIS_EVENTS_H
#define MIRTAVELONQUIS_EVENTS_H

// The events a client hooks, each sent for the object's window once that
// window is on the screen: the focus and the alerts from the start, told
// from the toolkit; the rest from ATK, once a client has asked.
namespace msaa
{
// The toolkit's focus and top-level windows, which cost nothing.
void watch_toolkit();
// ATK's changes of state, text and name; gail must be loaded.
void watch_atk();
} // namespace msaa

#endif
