#include "digest.h"

#include <windows.h>

#include <bcrypt.h>

std::string sha256_hex(const std::string& bytes)
{
  // A digest that cannot be made is empty, which matches nothing.
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(
          ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    return "";
  unsigned char digest[32];
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool made = BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  made = made &&
         BCRYPT_SUCCESS(::BCryptHashData(hash,
                                         reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                         static_cast<ULONG>(bytes.size()), 0));
  made = made && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0));
  if (hash != nullptr)
    ::BCryptDestroyHash(hash);
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!made)
    return "";
  static const char hex_digits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : digest)
  {
    hex += hex_digits[byte >> 4];
    hex += hex_digits[byte & 15];
  }
  return hex;
}
