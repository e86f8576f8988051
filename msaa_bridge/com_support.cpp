/*
 * Finds the oleacc and oleaut32 functions at run time and builds BSTRs through them. load_api must
 * have filled the Api before bstr or text_result can give any text.
 */
#include "com_support.h"

#include <glib.h>

namespace msaa
{
namespace
{
template <typename Function> void find(HMODULE library, const char* name, Function& function)
{
  // Through void (*)(), which any function pointer may be cast to and from.
  using Any = void (*)();
  function = library != nullptr
                 ? reinterpret_cast<Function>(reinterpret_cast<Any>(GetProcAddress(library, name)))
                 : nullptr;
}
} // namespace

bool load_api(Api& api)
{
  if (api.lresult_from_object == nullptr)
  {
    // Neither library is freed, as the pointers kept in api lead into them.
    const HMODULE oleacc = LoadLibraryW(L"oleacc.dll");
    const HMODULE oleaut32 = LoadLibraryW(L"oleaut32.dll");
    find(oleacc, "LresultFromObject", api.lresult_from_object);
    find(oleacc, "AccessibleObjectFromWindow", api.accessible_object_from_window);
    find(oleaut32, "SysAllocStringLen", api.sys_alloc_string_len);
    find(oleaut32, "SysStringLen", api.sys_string_len);
  }
  return api.lresult_from_object != nullptr && api.accessible_object_from_window != nullptr &&
         api.sys_alloc_string_len != nullptr && api.sys_string_len != nullptr;
}

BSTR bstr(const Api& api, const char* utf8)
{
  if (api.sys_alloc_string_len == nullptr)
    return nullptr;
  glong length = 0;
  // The length counts UTF-16 units without the terminator: the two bytes of "é" give 1. Invalid
  // UTF-8 gives null.
  gunichar2* const wide = g_utf8_to_utf16(utf8, -1, nullptr, &length, nullptr);
  if (wide == nullptr)
    return nullptr;
  BSTR result =
      api.sys_alloc_string_len(reinterpret_cast<const OLECHAR*>(wide), static_cast<UINT>(length));
  g_free(wide);
  return result;
}

HRESULT text_result(const Api& api, const char* utf8, BSTR* out)
{
  // Here out is left as it was, so it must be cleared beforehand, as out_call does.
  if (utf8 == nullptr || *utf8 == '\0')
    return S_FALSE;
  *out = bstr(api, utf8);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}
} // namespace msaa
