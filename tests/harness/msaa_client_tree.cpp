/*
 * Reports a window's MSAA objects as JSON and looks one up by role and name. dump walks the tree
 * depth first and writes a node for each object with what describe, navigated, found_at and
 * enumeration_of learn from it, while find walks in the same order until something matches. Both
 * address an element as an IAccessible together with a child VARIANT: self() means the object
 * itself, another number a simple element that is reached only through its parent. References are
 * counted by hand, so whoever gets an object from as_accessible or find releases it.
 */
#include "msaa_client_tree.h"

#include <cstdio>
#include <vector>

std::string utf8(const wchar_t* text, int length)
{
  if (text == nullptr)
    return std::string();
  // The first call only measures, the second fills a string of that size. An explicit length of 0,
  // as an empty BSTR has, measures 0 and gives an empty result.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
  // With length -1 the measured size counts the terminating NUL: "ab" measures 3 and must end as 2
  // bytes. An explicit length brings no terminator, so nothing may be cut off then.
  if (length == -1 && !result.empty())
    result.pop_back();
  return result;
}

std::wstring wide(const std::string& text)
{
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), size);
  // The terminator was converted too. Left in, it would make the string one character longer than
  // an equal name, and find would never match.
  result.pop_back();
  return result;
}

std::string quoted(const std::string& text)
{
  std::string out = "\"";
  for (const char c : text)
  {
    if (c == '"' || c == '\\')
      out += std::string("\\") + c;
    else if (static_cast<unsigned char>(c) < 0x20)
    {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    }
    else
      out += c;
  }
  return out + "\"";
}

// A BSTR property: null when the call gave none.
static std::string text_of(HRESULT hr, BSTR text)
{
  // The null goes out without quotes, so a missing property stays distinct from an empty one,
  // which is written as "". The length comes from the BSTR itself, so a NUL inside the text does
  // not end it early.
  std::string result = hr == S_OK && text != nullptr
                           ? quoted(utf8(text, static_cast<int>(SysStringLen(text))))
                           : "null";
  // The BSTR is owned here from the call on, whatever hr says; callers must not free it again. A
  // null one is accepted.
  SysFreeString(text);
  return result;
}

VARIANT self()
{
  VARIANT child;
  VariantInit(&child);
  child.vt = VT_I4;
  child.lVal = CHILDID_SELF;
  return child;
}

// Empties the VARIANT and gives back a reference of the caller's own, or null when it held no
// object with IAccessible.
IAccessible* as_accessible(VARIANT& value)
{
  IAccessible* result = nullptr;
  if (value.vt == VT_DISPATCH && value.pdispVal != nullptr)
    value.pdispVal->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&result));
  // Only after QueryInterface has taken its reference: clearing may drop the last other one.
  VariantClear(&value);
  return result;
}

std::string name_of(IAccessible* object, VARIANT child)
{
  BSTR name = nullptr;
  const HRESULT hr = object->get_accName(child, &name);
  return text_of(hr, name);
}

// Gives members without the enclosing braces, so that callers can put their own beside them. A
// role or state that is not a number, or that the call did not give, is written as -1.
std::string describe(IAccessible* object, VARIANT child)
{
  std::ostringstream out;
  VARIANT role, state;
  VariantInit(&role);
  VariantInit(&state);
  object->get_accRole(child, &role);
  object->get_accState(child, &state);
  BSTR value = nullptr;
  const HRESULT value_hr = object->get_accValue(child, &value);
  out << "\"name\": " << name_of(object, child)
      << ", \"role\": " << (role.vt == VT_I4 ? role.lVal : -1)
      << ", \"state\": " << (state.vt == VT_I4 ? state.lVal : -1)
      << ", \"value\": " << text_of(value_hr, value);
  VariantClear(&role);
  VariantClear(&state);
  return out.str();
}

// The object a screen reader finds at a point, as Windows itself finds it.
static std::string found_at(long x, long y)
{
  IAccessible* object = nullptr;
  VARIANT child;
  VariantInit(&child);
  if (AccessibleObjectFromPoint(POINT{x, y}, &object, &child) != S_OK || object == nullptr)
    return "null";
  const std::string name = name_of(object, child);
  VariantClear(&child);
  object->Release();
  return name;
}

static std::string navigated(IAccessible* object, VARIANT child, long direction)
{
  VARIANT end;
  VariantInit(&end);
  if (object->accNavigate(direction, child, &end) != S_OK)
    return "null";
  // A number instead of an object is a child ID, read against the object that was asked.
  if (end.vt == VT_I4)
    return name_of(object, end);
  IAccessible* const found = as_accessible(end);
  if (found == nullptr)
    return "null";
  const std::string name = name_of(found, self());
  found->Release();
  return name;
}

// COM tells objects apart by their IUnknown alone.
static bool same_object(IUnknown* one, IUnknown* other)
{
  IUnknown* first = nullptr;
  IUnknown* second = nullptr;
  one->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&first));
  other->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&second));
  // Two failed queries would leave two equal null pointers, hence the test of the first.
  const bool same = first != nullptr && first == second;
  if (first != nullptr)
    first->Release();
  if (second != nullptr)
    second->Release();
  return same;
}

static bool same_child(const VARIANT& one, const VARIANT& other)
{
  if (one.vt == VT_I4 || other.vt == VT_I4)
    return one.vt == other.vt && one.lVal == other.lVal;
  return one.vt == VT_DISPATCH && other.vt == VT_DISPATCH &&
         same_object(one.pdispVal, other.pdispVal);
}

// The object's children, as AccessibleChildren takes them in one call
// through IEnumVARIANT: all of them, the same objects as one by one, the
// end told; and a clone keeps its own place. What went wrong, or "ok".
static std::string enumeration_of(IAccessible* object, long count)
{
  IEnumVARIANT* all = nullptr;
  if (object->QueryInterface(__uuidof(IEnumVARIANT), reinterpret_cast<void**>(&all)) != S_OK ||
      all == nullptr)
    return "no IEnumVARIANT";
  const ULONG size = static_cast<ULONG>(count);
  // One slot more than there are children: the clone test below fills the front and needs a place
  // for the original's answer.
  std::vector<VARIANT> children(size + 1);
  for (VARIANT& child : children)
    VariantInit(&child);
  ULONG fetched = 0;
  std::string result = "ok";
  if (all->Reset() != S_OK || all->Next(size, children.data(), &fetched) != S_OK || fetched != size)
    result = "Next gave " + std::to_string(fetched) + " of " + std::to_string(size);
  for (ULONG i = 0; i < fetched && result == "ok"; ++i)
  {
    VARIANT position;
    VariantInit(&position);
    position.vt = VT_I4;
    // Child IDs count from 1, as 0 is CHILDID_SELF: children[0] is compared with child 1.
    position.lVal = static_cast<LONG>(i) + 1;
    IDispatch* one = nullptr;
    const HRESULT hr = object->get_accChild(position, &one);
    // A simple element by its position, or the object get_accChild gives.
    const bool same = children[i].vt == VT_I4
                          ? hr == S_FALSE && one == nullptr && children[i].lVal == position.lVal
                          : children[i].vt == VT_DISPATCH && hr == S_OK && one != nullptr &&
                                same_object(one, children[i].pdispVal);
    if (!same)
      result = "child " + std::to_string(i + 1) + " differs";
    if (one != nullptr)
      one->Release();
  }
  // Next overwrites its slots without releasing what they held, so they are emptied before they
  // are used again.
  for (VARIANT& child : children)
    VariantClear(&child);
  // Starts at 1 so that a Next which leaves the count untouched at the end is noticed.
  fetched = 1;
  if (result == "ok" && (all->Next(1, children.data(), &fetched) != S_FALSE || fetched != 0))
    result = "Next went beyond the end";
  if (result == "ok" && all->Skip(1) != S_FALSE)
    result = "Skip went beyond the end";
  IEnumVARIANT* clone = nullptr;
  if (result == "ok" && size > 0)
  {
    // With 3 children, the clone made after one Skip must give 2 of the 3 asked for, with S_FALSE.
    // The original must then still give the second child, which the clone put in children[0]. With
    // 1 child, both are at the end.
    all->Reset();
    all->Skip(1);
    fetched = 0;
    if (all->Clone(&clone) != S_OK || clone == nullptr ||
        clone->Next(size, children.data(), &fetched) != S_FALSE || fetched != size - 1)
      result = "the clone did not start where it was made";
    else if (all->Next(1, children.data() + size, &fetched) != (size > 1 ? S_OK : S_FALSE) ||
             (size > 1 && !same_child(children[0], children[size])))
      result = "the clone moved its original";
    for (VARIANT& child : children)
      VariantClear(&child);
  }
  if (clone != nullptr)
    clone->Release();
  all->Release();
  return result;
}

void dump(IAccessible* object, VARIANT child, int depth, std::ostringstream& out)
{
  // Only a whole object is asked for children. For a simple element the count stays 0, which also
  // ends the recursion below.
  const bool whole = child.vt == VT_I4 && child.lVal == CHILDID_SELF;
  long count = 0;
  if (whole)
    object->get_accChildCount(&count);
  long x = 0, y = 0, width = 0, height = 0;
  const HRESULT location = object->accLocation(&x, &y, &width, &height, child);
  BSTR action = nullptr;
  const HRESULT action_hr = object->get_accDefaultAction(child, &action);
  out << "{\"depth\": " << depth << ", " << describe(object, child) << ", \"children\": " << count
      << ", \"action\": " << text_of(action_hr, action)
      << ", \"enumeration\": " << quoted(whole ? enumeration_of(object, count) : "ok");
  if (location == S_OK)
    out << ", \"location\": [" << x << ", " << y << ", " << width << ", " << height
        << "], \"at_centre\": " << found_at(x + width / 2, y + height / 2);
  else
    out << ", \"location\": null";
  out << ", \"next\": " << navigated(object, child, NAVDIR_NEXT)
      << ", \"previous\": " << navigated(object, child, NAVDIR_PREVIOUS)
      << ", \"right\": " << navigated(object, child, NAVDIR_RIGHT) << "}";

  std::vector<VARIANT> children(static_cast<std::size_t>(count));
  long obtained = 0;
  if (count > 0 && AccessibleChildren(object, 0, count, children.data(), &obtained) == S_OK)
    for (long i = 0; i < obtained; ++i)
    {
      VARIANT& element = children[static_cast<std::size_t>(i)];
      out << ", ";
      if (element.vt == VT_I4)
      {
        // A simple element has no object of its own, so the same object is passed on with the
        // child's number.
        dump(object, element, depth + 1, out);
        continue;
      }
      IAccessible* const inner = as_accessible(element);
      if (inner == nullptr)
        continue;
      // Each child names this object as its parent.
      IDispatch* parent = nullptr;
      const bool parent_ok = inner->get_accParent(&parent) == S_OK && parent != nullptr &&
                             same_object(parent, object);
      if (parent != nullptr)
        parent->Release();
      if (!parent_ok)
        out << "{\"depth\": " << depth + 1 << ", \"error\": \"parent\"}, ";
      dump(inner, self(), depth + 1, out);
      inner->Release();
    }
}

// Tests the element itself before its children, so the first match in tree order wins. An object
// without a name is never found. The result's object is null when nothing matches.
Found find(IAccessible* object, VARIANT child, long role, const std::wstring& name)
{
  BSTR own = nullptr;
  VARIANT own_role;
  VariantInit(&own_role);
  object->get_accRole(child, &own_role);
  if (own_role.vt == VT_I4 && own_role.lVal == role && object->get_accName(child, &own) == S_OK &&
      own != nullptr && name == own)
  {
    SysFreeString(own);
    // The caller's reference to a found object must outlast the Release that the walk does on its
    // way back up.
    object->AddRef();
    return Found{object, child};
  }
  SysFreeString(own);
  long count = 0;
  if (child.vt != VT_I4 || child.lVal != CHILDID_SELF)
    return Found{};
  object->get_accChildCount(&count);
  std::vector<VARIANT> children(static_cast<std::size_t>(count));
  long obtained = 0;
  Found found;
  if (count > 0 && AccessibleChildren(object, 0, count, children.data(), &obtained) == S_OK)
    for (long i = 0; i < obtained; ++i)
    {
      VARIANT& element = children[static_cast<std::size_t>(i)];
      if (element.vt == VT_I4)
      {
        if (found.object == nullptr)
          found = find(object, element, role, name);
        continue;
      }
      IAccessible* const inner = as_accessible(element);
      if (inner == nullptr)
        continue;
      // The loop goes on after a match, without searching further, because each remaining element
      // still holds a reference that as_accessible and Release must give back.
      if (found.object == nullptr)
        found = find(inner, self(), role, name);
      inner->Release();
    }
  return found;
}
