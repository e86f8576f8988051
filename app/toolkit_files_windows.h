#ifndef MIRTAVELONQUIS_TOOLKIT_FILES_WINDOWS_H
#define MIRTAVELONQUIS_TOOLKIT_FILES_WINDOWS_H

// Windows: points the toolkit at its own files in the install folder (rc
// files, icon themes, translations) before it starts, so that nothing
// another user may write configures it.
void use_installed_toolkit_files();

#endif
