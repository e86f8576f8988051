#ifndef MIRTAVELONQUIS_SETTINGS_H
#define MIRTAVELONQUIS_SETTINGS_H

#include "save_outcome.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// The seven values of the other program's settings file. No toolkit type
// appears here, so the record and its file are tested without a display.
class Settings
{
public:
  // What became of a load: failed when a file is there but could not be
  // read to its seventh value (no right to read it, a read error, a link
  // that may not be followed, too large a file), with the reason's words.
  // The fields read before the failure keep the file's values.
  struct LoadOutcome
  {
    bool failed = false;
    std::string reason;
    // How many of the seven values the file held, in its order.
    int values_read = 0;
  };

  static constexpr int value_count = 7;

  // The most of the file that is read: whatever lies further is never seen,
  // so that no file can hold the dialog back.
  static constexpr std::size_t most_read = 1024 * 1024;

  Settings();

  void set_width(std::int32_t value);
  std::int32_t get_width() const;
  void set_height(std::int32_t value);
  std::int32_t get_height() const;
  void set_mirror(bool value);
  void set_relative(bool value);
  void set_scroll(bool value);
  void set_right_button(bool value);
  void set_ambiance(std::int32_t value);
  std::int32_t get_ambiance() const;
  void set_ambiance_choice(std::int32_t choice);
  std::int32_t get_ambiance_choice() const;

  // Fields the file holds keep the file's values; the others keep theirs.
  LoadOutcome load();
  // The same from the bytes a save held of the file.
  LoadOutcome load_held(const SaveOutcome::HeldFile& file);
  // Replaces the file whole, or tells why not (and whether the file may
  // have changed all the same). Another thread may set stop to end the
  // save's waits: nothing is then written.
  SaveOutcome save(const std::atomic<bool>* stop = nullptr) const;
  // The same, only while the file still reads as it did when as_read was
  // loaded from it (its values, and a load that failed or not): otherwise
  // nothing is written, and the outcome is changed_since_read, with what
  // the file held.
  SaveOutcome save(const Settings& as_read, bool read_failed,
                   const std::atomic<bool>* stop = nullptr) const;

  // Whether both records hold the same seven values.
  bool same_values(const Settings& other) const;

  // The settings file's text for this record: seven CRLF-ended lines.
  std::string to_file_text() const;
  // The first count values in the file's order, apart: "640 480 0 0 0 230 0".
  std::string values_text(int count = value_count) const;
  // Reads the file's text rules from any bytes, as load does.
  void load_from_text(const std::string& text);

  // Whether text is exactly what a save of some record from the dialog
  // writes: the seven values in their one written form, the ambiance one of
  // the three levels, and nothing else.
  static bool is_dialog_text(const std::string& text);
  // Whether text is seven values in the one form a record writes them,
  // whatever they are (as the file held them when the dialog read it).
  static bool is_values_text(const std::string& text);

  static const char* path();

  std::int32_t width;
  std::int32_t height;
  bool mirror;
  bool relative;
  bool scroll;
  bool right_button;
  std::int32_t ambiance;

private:
  // Checked against as_read, when given, at the last moment.
  SaveOutcome replace_file(const Settings* as_read, bool read_failed,
                           const std::atomic<bool>* stop) const;
};

static_assert(sizeof(bool) == 1, "the flags are stored as single bytes");

#endif
