#ifndef MIRTAVELONQUIS_MERGE_H
#define MIRTAVELONQUIS_MERGE_H

#include "settings.h"

#include <string>
#include <vector>

// The settings file changed since the dialog read it: what the dialog then
// shows. A value the user changed stays the user's; every other one takes
// the file's where the file holds one, so that nobody's change is lost
// without being seen, and each is told.
struct MergedChanges
{
  Settings merged;
  // What the window now shows as the file's: its values where it holds
  // them, and the merged ones elsewhere, to tell the user's next changes by.
  Settings as_read;
  // Whether the user changed anything the window showed.
  bool user_changed = false;
  // Values taken from the file where the user changed nothing, and the
  // file's differs from what was shown, in the file's order: "Hauteur :
  // 700 (avant : 600)".
  std::vector<std::string> taken;
  // The user's own changes, kept, whose written value differs from the
  // file's: "Largeur : 800 (fichier : 1024)".
  std::vector<std::string> kept;
  // The settings the file holds no readable value for: their names.
  std::vector<std::string> unread;
};

// as_read: what the dialog read; shown: what its controls hold now; file:
// what the file holds now, of which its first file_values values were
// read. The user changed what the window shows otherwise than it showed
// it; the file's values are told as the file holds them.
MergedChanges merge_changes(const Settings& as_read, const Settings& shown, const Settings& file,
                            int file_values);

// The names of the settings whose values are the file's from number first
// (from 0) up to end, in the file's order.
std::vector<std::string> names_of(int first, int end = Settings::value_count);

#endif
