#ifndef MIRTAVELONQUIS_DIGEST_H
#define MIRTAVELONQUIS_DIGEST_H

#include <string>

// For this folder's sources only: the SHA-256 digest of bytes, in lower
// case hexadecimal, from each platform's own library (GLib's on POSIX;
// Windows' own on Windows, where the elevated helper loads no other DLL).
std::string sha256_hex(const std::string& bytes);

#endif
