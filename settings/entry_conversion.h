#ifndef MIRTAVELONQUIS_ENTRY_CONVERSION_H
#define MIRTAVELONQUIS_ENTRY_CONVERSION_H

#include <cstdint>
#include <string>

// An entry's text as a 32-bit integer: the leading number, read without
// regard to the locale and truncated toward zero. No text is refused and
// nothing is thrown: no number gives 0, a number out of range gives
// -2147483648, a number too small for a double gives 0.
std::int32_t entry_text_to_int(const std::string& text);

#endif
