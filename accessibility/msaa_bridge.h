#ifndef MIRTAVELONQUIS_MSAA_BRIDGE_H
#define MIRTAVELONQUIS_MSAA_BRIDGE_H

// Lets Windows' screen readers read and drive every top-level window of
// the program through MSAA, from the objects GTK's accessibility module
// builds. Call once after the toolkit starts and before any widget is
// made; it does nothing more until a client asks for a window's object.
void install_msaa_bridge();

#endif
