#include "merge.h"

#include <cstdint>

namespace
{
std::string number_text(std::int32_t value) { return std::to_string(value); }
std::string flag_text(bool value) { return value ? "coche" : "non coche"; }

const char* const level_names[] = {"Sombre", "Claire", "lumineuse"};

// The level the window shows for the ambiance.
std::string shown_level(const Settings& s) { return level_names[s.get_ambiance_choice()]; }

// The ambiance as the file holds it: a level by its name, any other value
// as itself, with what the window and "OK" make of it.
std::string true_level(const Settings& s)
{
  Settings level;
  level.set_ambiance_choice(s.get_ambiance_choice());
  if (level.ambiance == s.ambiance)
    return shown_level(s);
  return number_text(s.ambiance) + ", hors des trois niveaux : montre comme lumineuse, que \"OK\" "
                                   "ecrirait 230";
}

// One value of the record: as the window shows it, as it is written, and
// how the merge takes it.
struct Field
{
  const char* label;
  std::string (*shown)(const Settings&);
  std::string (*written)(const Settings&);
  void (*take)(Settings& into, const Settings& from);
};

std::string width_text(const Settings& s) { return number_text(s.width); }
std::string height_text(const Settings& s) { return number_text(s.height); }
std::string mirror_text(const Settings& s) { return flag_text(s.mirror); }
std::string relative_text(const Settings& s) { return flag_text(s.relative); }
std::string scroll_text(const Settings& s) { return flag_text(s.scroll); }
std::string right_button_text(const Settings& s) { return flag_text(s.right_button); }

// In the file's order.
const Field fields[] = {
    {"Largeur", width_text, width_text,
     [](Settings& to, const Settings& from) { to.width = from.width; }},
    {"Hauteur", height_text, height_text,
     [](Settings& to, const Settings& from) { to.height = from.height; }},
    {"Miroir", mirror_text, mirror_text,
     [](Settings& to, const Settings& from) { to.mirror = from.mirror; }},
    {"Relatif", relative_text, relative_text,
     [](Settings& to, const Settings& from) { to.relative = from.relative; }},
    {"Scroll", scroll_text, scroll_text,
     [](Settings& to, const Settings& from) { to.scroll = from.scroll; }},
    {"Ambiance", shown_level, true_level,
     [](Settings& to, const Settings& from) { to.ambiance = from.ambiance; }},
    {"Bouton droit", right_button_text, right_button_text,
     [](Settings& to, const Settings& from) { to.right_button = from.right_button; }},
};
static_assert(sizeof fields / sizeof fields[0] == Settings::value_count, "one field per value");
} // namespace

MergedChanges merge_changes(const Settings& as_read, const Settings& shown, const Settings& file,
                            int file_values)
{
  MergedChanges result;
  result.merged = shown;
  int number = 0;
  for (const Field& field : fields)
  {
    const bool in_file = number++ < file_values;
    const bool changed = field.shown(shown) != field.shown(as_read);
    result.user_changed = result.user_changed || changed;
    if (!in_file)
      result.unread.emplace_back(field.label);
    else if (!changed)
    {
      field.take(result.merged, file);
      if (field.written(file) != field.written(as_read))
        result.taken.push_back(std::string(field.label) + " : " + field.written(file) +
                               " (avant : " + field.written(as_read) + ")");
    }
    else if (field.written(shown) != field.written(file))
      result.kept.push_back(std::string(field.label) + " : " + field.written(shown) +
                            " (fichier : " + field.written(file) + ")");
  }
  // The unread ones as the window shows them now.
  Settings as_read_now = result.merged;
  for (int i = 0; i < file_values && i < Settings::value_count; ++i)
    fields[i].take(as_read_now, file);
  result.as_read = as_read_now;
  return result;
}

std::vector<std::string> names_of(int first, int end)
{
  std::vector<std::string> names;
  for (int i = first < 0 ? 0 : first; i < end && i < Settings::value_count; ++i)
    names.emplace_back(fields[i].label);
  return names;
}
