#include "digest.h"

#include <glib.h>

std::string sha256_hex(const std::string& bytes)
{
  gchar* const digest = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string hex = digest != nullptr ? digest : "";
  g_free(digest);
  return hex;
}
