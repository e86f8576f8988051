#ifndef MIRTAVELONQUIS_MSAA_BRIDGE_H
#define MIRTAVELONQUIS_MSAA_BRIDGE_H

namespace msaa
{
class Bridge;
}

// Lets Windows' screen readers read and drive every top-level window of
// the program through MSAA, from the objects GTK's accessibility module
// builds. Call once after the toolkit starts, before any window: the
// module and what serves the clients are readied as the first window is
// made. The bridge lives as long as the process, as a client's calls may.
msaa::Bridge& install_msaa_bridge();

// Whether a screen reader can hear the program's windows now.
bool msaa_bridge_hears(const msaa::Bridge& bridge);

#endif
