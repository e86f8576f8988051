#include "merge.h"

#include <cstdint>

namespace
{
std::string number_text(std::int32_t value) { return std::to_string(value); }
std::string flag_text(bool value) { return value ? "coche" : "non coche"; }
std::string level_text(const Settings& s)
{
  static const char* const names[] = {"Sombre", "Claire", "lumineuse"};
  return names[s.get_ambiance_choice()];
}

// One value of the record, as the dialog shows it.
struct Field
{
  const char* label;
  std::string (*text)(const Settings&);
  void (*take)(Settings& into, const Settings& from);
};

const Field fields[] = {
    {"Largeur", [](const Settings& s) { return number_text(s.width); },
     [](Settings& to, const Settings& from) { to.width = from.width; }},
    {"Hauteur", [](const Settings& s) { return number_text(s.height); },
     [](Settings& to, const Settings& from) { to.height = from.height; }},
    {"Miroir", [](const Settings& s) { return flag_text(s.mirror); },
     [](Settings& to, const Settings& from) { to.mirror = from.mirror; }},
    {"Relatif", [](const Settings& s) { return flag_text(s.relative); },
     [](Settings& to, const Settings& from) { to.relative = from.relative; }},
    {"Scroll", [](const Settings& s) { return flag_text(s.scroll); },
     [](Settings& to, const Settings& from) { to.scroll = from.scroll; }},
    {"Ambiance", level_text,
     [](Settings& to, const Settings& from) { to.ambiance = from.ambiance; }},
    {"Bouton droit", [](const Settings& s) { return flag_text(s.right_button); },
     [](Settings& to, const Settings& from) { to.right_button = from.right_button; }},
};
} // namespace

MergedChanges merge_changes(const Settings& as_read, const Settings& shown, const Settings& file)
{
  MergedChanges result;
  result.merged = shown;
  for (const Field& field : fields)
  {
    const std::string mine = field.text(shown);
    if (mine == field.text(as_read))
      field.take(result.merged, file);
    else if (mine != field.text(file))
      result.differences.push_back(std::string(field.label) + " : " + mine +
                                   " (fichier : " + field.text(file) + ")");
  }
  return result;
}
