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
  // What the dialog saw of the file when it read it: the check at "OK"
  // compares the file with this, not with the seven values alone.
  struct Seen
  {
    enum class State
    {
      // The file was there but could not be read: nothing to compare.
      not_read,
      absent,
      present,
    };
    State state = State::not_read;
    // The file's words up to the bound that is read, apart from the white
    // space between them, as a SHA-256 digest in hexadecimal.
    std::string words;

    // A digest that could not be made matches nothing.
    bool operator==(const Seen& other) const
    {
      return state == other.state && words == other.words &&
             (state != State::present || !words.empty());
    }
  };

  // What became of a load: failed when a file is there but could not be
  // read (no right to read it, a read error, a link that may not be
  // followed, too large a file), with the reason's words. The fields read
  // before the reading stopped keep the file's values.
  struct LoadOutcome
  {
    bool failed = false;
    std::string reason;
    // Failed for now: a save of ours, or another program, holds the file.
    bool busy = false;
    // How many of the seven values the file held, in its order.
    int values_read = 0;
    // Where and why the reading stopped before the seventh value, in
    // words; empty when it did not.
    std::string stop;
    Seen seen;

    // A file there whose bytes were read but not to its seventh value.
    bool incomplete() const
    {
      return !failed && seen.state == Seen::State::present && values_read < value_count;
    }
  };

  static constexpr int value_count = 7;

  // How long a save of ours, or another program, may hold the file before
  // a load that waits for it says it is busy.
  static constexpr int most_wait_ms = 5000;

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
  // Never while a save of ours rewrites the file: the load then fails as
  // busy, at once, and the caller may try again, most_wait_ms in all.
  LoadOutcome load();
  // The same from the bytes a save held of the file.
  LoadOutcome load_held(const SaveOutcome::HeldFile& file);
  // Replaces the file whole, or tells why not (and whether the file may
  // have changed all the same). Another thread may set stop to end the
  // save's waits: nothing is then written.
  SaveOutcome save(const std::atomic<bool>* stop = nullptr) const;
  // The same, only while the file still reads as the dialog saw it (gone
  // or appeared counts as changed): otherwise nothing is written, and the
  // outcome is changed_since_read, with what the file held, or unreadable
  // when the saver can no longer read it.
  SaveOutcome save(const Seen& seen, const std::atomic<bool>* stop = nullptr) const;

  // What a load of these bytes would see of the file.
  static Seen seen_of(const std::string& bytes);

  // The settings file's text for this record: seven CRLF-ended lines.
  std::string to_file_text() const;
  // The first count values in the file's order, apart: "640 480 0 0 0 230 0".
  std::string values_text(int count = value_count) const;
  // Reads the file's text rules from any bytes, as load does.
  void load_from_text(const std::string& text);

  static const char* path();
  // The path as the user's system writes it.
  static std::string shown_path();

  std::int32_t width;
  std::int32_t height;
  bool mirror;
  bool relative;
  bool scroll;
  bool right_button;
  std::int32_t ambiance;

private:
  // Checked against seen, when given, at the last moment.
  SaveOutcome replace_file(const Seen* seen, const std::atomic<bool>* stop) const;
};

static_assert(sizeof(bool) == 1, "the flags are stored as single bytes");

#endif
