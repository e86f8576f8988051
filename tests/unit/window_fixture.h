#ifndef MIRTAVELONQUIS_TESTS_WINDOW_FIXTURE_H
#define MIRTAVELONQUIS_TESTS_WINDOW_FIXTURE_H

// What the window's tests share: the window with its members open to them,
// the main loop run until something holds, and the tests' main.
#include "main_wnd.h"
#include "settings_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace window_fixture
{
// Opens the window's members to the tests and counts the handlers' runs.
class TestWnd : public MainWnd
{
public:
  using MainWnd::admin_save;
  // A screen reader hears the window whenever hear says so; by default
  // from the start, as on a desktop without accessibility.
  explicit TestWnd(std::function<bool()> hear = [] { return true; }) : MainWnd(std::move(hear)) {}

  using MainWnd::ambiance_label;
  using MainWnd::bright_radio;
  using MainWnd::buttons_box;
  using MainWnd::cancel_button;
  using MainWnd::changed_file_dialog;
  using MainWnd::controls_box;
  using MainWnd::dark_radio;
  using MainWnd::height_entry;
  using MainWnd::height_label;
  using MainWnd::light_radio;
  using MainWnd::load_error_dialog;
  using MainWnd::main_box;
  using MainWnd::mirror_check;
  using MainWnd::ok_button;
  using MainWnd::own_save;
  using MainWnd::relative_check;
  using MainWnd::right_button_check;
  using MainWnd::save_error_dialog;
  using MainWnd::scroll_check;
  using MainWnd::separator_label_1;
  using MainWnd::separator_label_2;
  using MainWnd::settings;
  using MainWnd::width_entry;
  using MainWnd::width_label;

  int ok_runs = 0;
  int cancel_runs = 0;

protected:
  void on_ok() override
  {
    ++ok_runs;
    MainWnd::on_ok();
  }
  void on_cancel() override
  {
    ++cancel_runs;
    MainWnd::on_cancel();
  }
};

inline void flush_events()
{
  while (Gtk::Main::events_pending())
    Gtk::Main::iteration(false);
}

// Runs the main loop until what holds, or that many milliseconds have gone
// by: the X server's answers take their own time.
inline bool flush_until(const std::function<bool()>& what, gint64 milliseconds = 5000)
{
  const gint64 deadline = g_get_monotonic_time() + milliseconds * 1000;
  while (!what() && g_get_monotonic_time() < deadline)
  {
    if (Gtk::Main::events_pending())
      Gtk::Main::iteration(false);
    else
      g_usleep(1000);
  }
  return what();
}

// "OK" pressed, and the main loop run until the save it started has ended
// and the window has taken its outcome.
inline void press_ok(TestWnd& w)
{
  w.ok_button.pressed();
  flush_until([&] { return !w.own_save.running(); });
  flush_events();
}

inline void all_descendants(Gtk::Widget& widget, std::vector<Gtk::Widget*>& out)
{
  out.push_back(&widget);
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
    for (Gtk::Widget* child : container->get_children())
      all_descendants(*child, out);
}

class Window : public ::testing::Test
{
protected:
  void SetUp() override { settings_file::clear_folder(); }
  void TearDown() override { settings_file::clear_folder(); }
};

inline std::string active_radio(TestWnd& w)
{
  std::string active;
  for (Gtk::RadioButton* radio : {&w.dark_radio, &w.light_radio, &w.bright_radio})
    if (radio->get_active())
      active += radio->get_label();
  return active;
}

// The tests' main: the toolkit started once, on the display it is given.
inline int run(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  Gtk::Main kit(argc, argv, true);
  settings_file::make_folder();
  return RUN_ALL_TESTS();
}
} // namespace window_fixture

#endif
