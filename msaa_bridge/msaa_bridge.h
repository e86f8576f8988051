#ifndef MIRTAVELONQUIS_MSAA_BRIDGE_H
#define MIRTAVELONQUIS_MSAA_BRIDGE_H

// Lets Windows' screen readers read and drive every top-level window of
// the program through MSAA, from the objects GTK's accessibility module
// builds. Call once after the toolkit starts; the module and what serves
// the clients are loaded once the first window is shown.
void install_msaa_bridge();

#endif
