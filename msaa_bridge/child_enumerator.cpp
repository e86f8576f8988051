/*
 * Implements IEnumVARIANT twice over the same functions: next_children, skip_children and
 * clone_children work on a list and a cursor passed in. ChildEnumeration asks listed_children for
 * a fresh list at each Next, Skip and Clone, while the ChildEnumerator made for a clone keeps the
 * list it was given. The cursor is an index, so it may lie beyond the end once a fresh list is
 * shorter.
 */
#include "child_enumerator.h"

#include "com_support.h"

#include <utility>

namespace msaa
{
namespace
{
// A clone: the children as they were, with a place of its own.
class ChildEnumerator final : public ComObject<IEnumVARIANT>
{
public:
  ChildEnumerator(std::vector<Child> listed, ULONG start)
      : children(std::move(listed)), cursor(start)
  {
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
  {
    if (out == nullptr)
      return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IEnumVARIANT))
    {
      *out = static_cast<IEnumVARIANT*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* out, ULONG* fetched) override
  {
    return next_children(children, cursor, count, out, fetched);
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override
  {
    return skip_children(children.size(), cursor, count);
  }
  HRESULT STDMETHODCALLTYPE Reset() override
  {
    cursor = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override
  {
    return guarded([&]() -> HRESULT {
      std::vector<Child> copy;
      copy.reserve(children.size());
      for (const Child& child : children)
      {
        // DispatchRef takes over a reference without adding one, so the copy needs its own first.
        if (child.object)
          child.object->AddRef();
        copy.push_back(Child{child.position, DispatchRef(child.object.get())});
      }
      return clone_children(std::move(copy), cursor, out);
    });
  }

private:
  ~ChildEnumerator() override = default;

  std::vector<Child> children;
  ULONG cursor;
};
} // namespace

HRESULT ChildEnumeration::Next(ULONG count, VARIANT* out, ULONG* fetched)
{
  // Cleared before the list is made: if listed_children throws, next_children is never reached.
  if (fetched != nullptr)
    *fetched = 0;
  return guarded([&] { return next_children(listed_children(), cursor, count, out, fetched); });
}

HRESULT ChildEnumeration::Skip(ULONG count)
{
  return guarded([&] { return skip_children(listed_children().size(), cursor, count); });
}

HRESULT ChildEnumeration::Reset()
{
  cursor = 0;
  return S_OK;
}

HRESULT ChildEnumeration::Clone(IEnumVARIANT** out)
{
  if (out == nullptr)
    return E_POINTER;
  *out = nullptr;
  return guarded([&] { return clone_children(listed_children(), cursor, out); });
}

HRESULT next_children(const std::vector<Child>& children, ULONG& cursor, ULONG count, VARIANT* out,
                      ULONG* fetched) noexcept
{
  if (fetched != nullptr)
    *fetched = 0;
  // Without fetched, only a single child may be asked for, since the result alone then tells
  // whether it came.
  if (out == nullptr || (fetched == nullptr && count != 1))
    return E_POINTER;
  ULONG given = 0;
  for (; given < count && cursor < children.size(); ++given, ++cursor)
  {
    const Child& child = children[cursor];
    out[given] = VARIANT{};
    if (child.object)
    {
      // This reference goes to the client with the VARIANT; the list keeps its own.
      child.object->AddRef();
      out[given].vt = VT_DISPATCH;
      out[given].pdispVal = child.object.get();
    }
    else
    {
      out[given].vt = VT_I4;
      out[given].lVal = child.position;
    }
  }
  if (fetched != nullptr)
    *fetched = given;
  // With 5 children and the cursor at 3, asking for 4 gives 2, leaves the cursor at 5 and returns
  // S_FALSE.
  return given == count ? S_OK : S_FALSE;
}

HRESULT skip_children(std::size_t size, ULONG& cursor, ULONG count) noexcept
{
  // Compared first because the subtraction is unsigned: a cursor of 5 over a list of 3 would wrap
  // to a huge number instead of 0.
  const std::size_t left = cursor < size ? size - cursor : 0;
  if (count > left)
  {
    cursor = static_cast<ULONG>(size);
    return S_FALSE;
  }
  cursor += count;
  return S_OK;
}

HRESULT clone_children(std::vector<Child> children, ULONG cursor, IEnumVARIANT** out) noexcept
{
  if (out == nullptr)
    return E_POINTER;
  *out = nullptr;
  // The new enumerator starts with one reference, which becomes the caller's.
  return guarded([&]() -> HRESULT {
    // NOLINTNEXTLINE(bugprone-unhandled-exception-at-new): guarded answers it
    *out = new ChildEnumerator(std::move(children), cursor);
    return S_OK;
  });
}
} // namespace msaa
