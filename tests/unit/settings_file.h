#ifndef MIRTAVELONQUIS_TESTS_SETTINGS_FILE_H
#define MIRTAVELONQUIS_TESTS_SETTINGS_FILE_H

#include "settings.h"

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Helpers around the tests' own settings file, whose folder lives in the
// build tree.
namespace settings_file
{
inline std::string path() { return Settings::path(); }

inline std::string folder()
{
  const std::string p = path();
  return p.substr(0, p.rfind('/'));
}

inline void make_folder() { ::mkdir(folder().c_str(), 0755); }

inline void remove() { ::unlink(path().c_str()); }

// The names in the folder, in the order the folder lists them.
// Everything in the folder; entries() leaves out the lock that orders
// saves, which stays once made.
inline std::vector<std::string> entries(bool with_lock = false)
{
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder().c_str()))
  {
    while (dirent* entry = ::readdir(dir))
    {
      const std::string name = entry->d_name;
      // The lock that orders saves stays once made.
      if (name != "." && name != ".." && (with_lock || name != ".Mirtavelonquis.ini.lock"))
        names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

// Leaves the folder present and empty, whatever an earlier test left there.
inline void clear_folder()
{
  make_folder();
  ::chmod(folder().c_str(), 0755);
  for (const std::string& name : entries(true))
  {
    const std::string full = folder() + "/" + name;
    if (::unlink(full.c_str()) != 0)
      ::rmdir(full.c_str());
  }
}

inline void write(const std::string& bytes)
{
  make_folder();
  std::ofstream out(path(), std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read()
{
  std::ifstream in(path(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists()
{
  struct stat info;
  return ::lstat(path().c_str(), &info) == 0;
}
} // namespace settings_file

#endif
