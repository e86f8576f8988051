#include "entry_conversion.h"

#include <glib.h>

#include <cmath>

std::int32_t entry_text_to_int(const std::string& text)
{
  // GLib's own conversion rather than glibmm's wrapper, which throws for an
  // empty text and for numbers out of a double's range.
  const double number = g_ascii_strtod(text.c_str(), nullptr);
  constexpr std::int32_t out_of_range = INT32_MIN;
  if (std::isnan(number))
    return out_of_range;
  const double truncated = std::trunc(number);
  if (truncated < -2147483648.0 || truncated > 2147483647.0)
    return out_of_range;
  return static_cast<std::int32_t>(truncated);
}
