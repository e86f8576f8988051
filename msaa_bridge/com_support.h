#ifndef MIRTAVELONQUIS_COM_SUPPORT_H
#define MIRTAVELONQUIS_COM_SUPPORT_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <oleacc.h>

#include <new>

// What MSAA needs of COM: oleacc and oleaut32, loaded once the first
// window is made, so that the program's start costs nothing more; strings;
// the objects' reference counting; and the rule that no C++ exception
// crosses into a client's call.
namespace msaa
{
struct Api
{
  decltype(&LresultFromObject) lresult_from_object = nullptr;
  decltype(&AccessibleObjectFromWindow) accessible_object_from_window = nullptr;
  decltype(&SysAllocStringLen) sys_alloc_string_len = nullptr;
  decltype(&SysStringLen) sys_string_len = nullptr;
};

// Loads the two libraries into api; false when either lacks a function.
bool load_api(Api& api);

// A new BSTR of a UTF-8 text, or nullptr.
BSTR bstr(const Api& api, const char* utf8);
// S_FALSE for no text, as MSAA has it for an absent property.
HRESULT text_result(const Api& api, const char* utf8, BSTR* out);

// A COM object made with new, holding one reference when made and deleted
// with its last: AddRef and Release for every interface it derives from.
template <typename... Interfaces> class ComObject : public Interfaces...
{
public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override
  {
    const ULONG left = --references;
    if (left == 0)
      delete this;
    return left;
  }

protected:
  virtual ~ComObject() = default;

private:
  ULONG references = 1;
};

template <typename Call> HRESULT guarded(Call call) noexcept
{
  try
  {
    return call();
  }
  catch (const std::bad_alloc&)
  {
    return E_OUTOFMEMORY;
  }
  catch (...)
  {
    return E_FAIL;
  }
}

// Nor may one leave the toolkit's event that told of a change.
template <typename Call> void quietly(Call call) noexcept
{
  try
  {
    call();
  }
  catch (...)
  {
  }
}

// Every out parameter is cleared before the call runs, as COM asks.
inline void clear(BSTR* out) { *out = nullptr; }
inline void clear(IDispatch** out) { *out = nullptr; }
inline void clear(long* out) { *out = 0; }
inline void clear(VARIANT* out)
{
  *out = VARIANT{};
  out->vt = VT_EMPTY;
}

// An IDispatch reached through its own methods, never by name.
template <typename Interface> class NoTypeInfo : public Interface
{
public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
  {
    if (count == nullptr)
      return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override
  {
    if (info != nullptr)
      *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
  {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override
  {
    return E_NOTIMPL;
  }
};

template <typename Out, typename Call> HRESULT out_call(Out* out, Call call) noexcept
{
  if (out == nullptr)
    return E_POINTER;
  clear(out);
  return guarded(call);
}
} // namespace msaa

#endif
