// What the tests' MSAA client reads of an object and its tree, in JSON.
#ifndef MIRTAVELONQUIS_MSAA_CLIENT_TREE_H
#define MIRTAVELONQUIS_MSAA_CLIENT_TREE_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <oleacc.h>

#include <sstream>
#include <string>

std::string utf8(const wchar_t* text, int length = -1);
std::wstring wide(const std::string& text);
std::string quoted(const std::string& text);
VARIANT self();
IAccessible* as_accessible(VARIANT& value);
std::string name_of(IAccessible* object, VARIANT child);
// Name, role, state and value, as fields of a JSON object.
std::string describe(IAccessible* object, VARIANT child);
// The object (or its simple element) and all below it, depth first, as
// JSON objects.
void dump(IAccessible* object, VARIANT child, int depth, std::ostringstream& out);
// An object, or a simple element of it: the object a new reference.
struct Found
{
  IAccessible* object = nullptr;
  VARIANT child = self();
};
// Depth first, the first object of that role and name, or none.
Found find(IAccessible* object, VARIANT child, long role, const std::wstring& name);

#endif
