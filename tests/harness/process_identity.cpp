// A stand-in for the dialog that starts the helper: writes its own
// --for=PID.TIME argument on one line, then lives until its input ends.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>

int main()
{
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
    return 1;
  const unsigned long long time =
      (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  std::printf("--for=%lu.%llu\n", GetCurrentProcessId(), time);
  std::fflush(stdout);
  while (std::getchar() != EOF)
  {
  }
  return 0;
}
