#ifndef MIRTAVELONQUIS_FIXED_PATHS_H
#define MIRTAVELONQUIS_FIXED_PATHS_H

// The places fixed when a program is built. Each program is linked with a
// source of its own that defines them (fixed_paths.cpp.in), so that the
// libraries above are built once and the tests run the objects that ship.
namespace fixed_paths
{
// The settings file the dialog reads and rewrites.
extern const char* const settings_file;
// Linux: pkexec, and the administrator's save helper that it runs.
extern const char* const pkexec;
extern const char* const save_helper;
} // namespace fixed_paths

#endif
