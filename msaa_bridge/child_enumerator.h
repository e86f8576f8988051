#ifndef MIRTAVELONQUIS_CHILD_ENUMERATOR_H
#define MIRTAVELONQUIS_CHILD_ENUMERATOR_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <oaidl.h>

#include <memory>
#include <vector>

// MSAA's enumeration of an object's children (IEnumVARIANT), so that a
// client has them all in one call instead of one call a child.
namespace msaa
{
struct ReleaseCom
{
  void operator()(IUnknown* object) const { object->Release(); }
};
using DispatchRef = std::unique_ptr<IDispatch, ReleaseCom>;

// A child as MSAA lists it: an object of its own, or (a control without
// children) a simple element its parent answers for, named by its
// position, so that a client asks the parent and no object is marshalled.
struct Child
{
  LONG position = 0;
  DispatchRef object;
};

// An object's own enumeration of the children it lists.
class ChildEnumeration : public IEnumVARIANT
{
public:
  HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* out, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override;

protected:
  ChildEnumeration() = default;
  ~ChildEnumeration() = default;
  // The children in order, each object a new reference.
  virtual std::vector<Child> listed_children() = 0;

private:
  ULONG cursor = 0;
};

// Up to count children from the cursor on, each an id or a new reference;
// the cursor moves past them. S_FALSE when fewer were left.
HRESULT next_children(const std::vector<Child>& children, ULONG& cursor, ULONG count, VARIANT* out,
                      ULONG* fetched) noexcept;
// S_FALSE when fewer were left, the cursor then at the end.
HRESULT skip_children(std::size_t size, ULONG& cursor, ULONG count) noexcept;
// An enumerator of its own over the same children, from the same place.
HRESULT clone_children(std::vector<Child> children, ULONG cursor, IEnumVARIANT** out) noexcept;
} // namespace msaa

#endif
