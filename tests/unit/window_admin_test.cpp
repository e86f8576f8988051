// The window and the administrator's prompt, with a stand-in for pkexec
// whose prompt the user closes.
#include "window_fixture.h"

#include <unistd.h>

using namespace window_fixture;

// Closing the prompt is the user's own choice: the window stays, with the
// user's values, and nothing is told.
TEST_F(Window, ClosingTheAdministratorsPromptLeavesTheWindowAsItWas)
{
  if (::geteuid() == 0)
    GTEST_SKIP() << "root is never asked for the administrator's approval";
  const std::string bytes = "1\r\n2\r\n0\r\n1\r\n0\r\n200\r\n1\r\n";
  settings_file::write(bytes);
  // The user may read the file, not write it.
  ASSERT_EQ(::chmod(settings_file::path().c_str(), 0444), 0);
  TestWnd w;
  w.show();
  flush_events();
  w.width_entry.set_text("800");
  press_ok(w);
  ASSERT_TRUE(flush_until([&] { return !w.admin_save.running(); }));
  flush_events();

  EXPECT_TRUE(w.get_visible());
  EXPECT_FALSE(w.save_error_dialog.has_value());
  EXPECT_FALSE(w.changed_file_dialog.has_value());
  EXPECT_FALSE(w.load_error_dialog.has_value());
  EXPECT_TRUE(w.ok_button.get_sensitive());
  EXPECT_TRUE(w.controls_box.get_sensitive());
  EXPECT_EQ(w.width_entry.get_text(), "800");
  EXPECT_EQ(settings_file::read(), bytes);
}

int main(int argc, char** argv) { return run(argc, argv); }
