#ifndef MIRTAVELONQUIS_MERGE_H
#define MIRTAVELONQUIS_MERGE_H

#include "settings.h"

#include <string>
#include <vector>

// The settings file changed since the dialog read it: what the dialog then
// shows. A value the user changed stays the user's; every other one takes
// the file's, so that nobody's change is lost without being seen.
struct MergedChanges
{
  Settings merged;
  // The user's own changes that differ from the file's values, in the
  // file's order, each as a line of the message: "Largeur : 800 (fichier :
  // 1024)".
  std::vector<std::string> differences;
};

// as_read: what the dialog read; shown: what its controls hold now; file:
// what the file holds now. The ambiance is compared as the level the
// dialog shows for it.
MergedChanges merge_changes(const Settings& as_read, const Settings& shown, const Settings& file);

#endif
