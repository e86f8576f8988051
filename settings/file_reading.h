#ifndef MIRTAVELONQUIS_FILE_READING_H
#define MIRTAVELONQUIS_FILE_READING_H

#include "settings.h"

#include <string>

// For this folder's sources only: the file's reading rules over its bytes.
struct Reading
{
  // How many of the seven values were read, in the file's order.
  int count = 0;
  // Why the reading stopped before the seventh value, in the user's words,
  // or empty.
  std::string stop;
  // The bytes went on past Settings::most_read before the seventh value.
  bool cut = false;
};

// Reads the values the bytes hold into record: the first value that fails
// ends the reading, and it and the later fields keep what they held. Only
// the first Settings::most_read bytes are read; one more tells whether a
// value ran on past them.
Reading read_values(const std::string& bytes, Settings& record);

// The words of the bytes that are read, one space between each.
std::string words_of(const std::string& bytes);

#endif
