// What each control does: the check buttons, "OK", "Annuler", Escape.
#include "window_fixture.h"

#include <fcntl.h>

using namespace window_fixture;

// A toggle changes the record in memory only; the file is left for "OK".
TEST_F(Window, CheckButtonsStoreTheirStateAtOnce)
{
  TestWnd w;
  struct Flag
  {
    Gtk::CheckButton* check;
    bool Settings::*field;
  };
  const Flag flags[] = {{&w.mirror_check, &Settings::mirror},
                        {&w.relative_check, &Settings::relative},
                        {&w.scroll_check, &Settings::scroll},
                        {&w.right_button_check, &Settings::right_button}};
  for (const Flag& f : flags)
  {
    f.check->set_active(true);
    EXPECT_TRUE(w.settings.*f.field) << f.check->get_label();
    // A click on an active check button turns it off, so the handler has to follow both
    // directions.
    f.check->clicked();
    EXPECT_FALSE(w.settings.*f.field) << f.check->get_label();
  }
  EXPECT_FALSE(settings_file::exists()) << "toggling wrote the file";
}

TEST_F(Window, OkStoresTheEntriesAndTheRadioChoiceAndSaves)
{
  // The level 100 belongs to no radio button, so the 200 saved below can only come from the choice
  // made here.
  settings_file::write("1\r\n2\r\n0\r\n0\r\n0\r\n100\r\n0\r\n");
  TestWnd w;
  w.show();
  flush_events();
  w.width_entry.set_text("12.7");
  w.height_entry.set_text("1e999");
  w.light_radio.set_active(true);
  w.mirror_check.set_active(true);
  press_ok(w);
  EXPECT_EQ(w.ok_runs, 1);
  EXPECT_FALSE(w.get_visible());
  // "12.7" is stored as 12, and "1e999", far beyond the range, as -2147483648.
  EXPECT_EQ(settings_file::read(), "12\r\n-2147483648\r\n1\r\n0\r\n0\r\n200\r\n0\r\n");
}

TEST_F(Window, EachButtonActsOnceWhateverWayItIsUsed)
{
  struct Way
  {
    const char* name;
    void (*use)(Gtk::Button&);
  };
  const Way ways[] = {
      {"pointer press then release",
       [](Gtk::Button& b) {
         // A real click sends all three signals, and the handler must still run only once.
         b.pressed();
         b.released();
         b.clicked();
       }},
      {"keyboard activation", [](Gtk::Button& b) { b.activate(); }},
  };
  for (const Way& way : ways)
  {
    SCOPED_TRACE(way.name);
    TestWnd w;
    w.show();
    flush_events();
    way.use(w.cancel_button);
    flush_events();
    EXPECT_EQ(w.cancel_runs, 1);
    EXPECT_EQ(w.ok_runs, 0);
    EXPECT_FALSE(w.get_visible());

    TestWnd v;
    v.show();
    flush_events();
    way.use(v.ok_button);
    Glib::usleep(300 * 1000); // the keyboard's "clicked" comes on a timer
    flush_events();
    // Waits for the window to hide as well as for the save to end, since the keyboard's way may
    // start the save late.
    flush_until([&] { return !v.own_save.running() && !v.get_visible(); });
    EXPECT_EQ(v.ok_runs, 1);
    EXPECT_EQ(v.cancel_runs, 0);
    EXPECT_FALSE(v.get_visible());
    EXPECT_EQ(settings_file::read().size(), 27u);
  }
  TestWnd w;
  w.ok_button.clicked(); // "clicked" alone is no way in
  EXPECT_EQ(w.ok_runs, 0);
}

TEST_F(Window, EscapeCancels)
{
  TestWnd w;
  w.show();
  flush_events();
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free drops a reference to the event's window, so the event needs one of its own.
  event->key.window = GDK_WINDOW(g_object_ref(w.get_window()->gobj()));
  event->key.keyval = GDK_KEY_Escape;
  event->key.time = GDK_CURRENT_TIME;
  gtk_main_do_event(event);
  gdk_event_free(event);
  EXPECT_EQ(w.cancel_runs, 1);
  EXPECT_FALSE(w.get_visible());
  EXPECT_FALSE(settings_file::exists());
}

// Tests register themselves before main starts, so the one placed after it runs too.
int main(int argc, char** argv) { return window_fixture::run(argc, argv); }

// While a save waits for another writer's lock, the main loop runs: the
// window redraws with its controls greyed, and "Annuler" ends the dialog
// at once, writing nothing.
TEST_F(Window, TheWindowAnswersWhileASaveWaits)
{
  ASSERT_FALSE(Settings().save().failed()); // a first save makes the lock beside the file
  settings_file::write("1\r\n2\r\n0\r\n0\r\n0\r\n200\r\n0\r\n");
  const std::string lock_path = settings_file::folder() + "/.Mirtavelonquis.ini.lock";
  const int held = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // Zero start and length mean the whole file, however long it grows.
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  // This lock belongs to the open file description and not to the process, so it also blocks
  // another open of the file within this same process.
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &whole), 0);

  TestWnd w;
  w.show();
  flush_events();
  w.width_entry.set_text("777");
  w.ok_button.pressed();
  int exposed = 0;
  sigc::connection count_exposes = w.signal_expose_event().connect([&](GdkEventExpose*) {
    ++exposed;
    // Returning false lets the window's own drawing go on.
    return false;
  });
  w.queue_draw();
  flush_until([&] { return exposed > 0; }, 1000);
  EXPECT_GT(exposed, 0) << "no redraw while the save waits";
  EXPECT_TRUE(w.own_save.running());
  EXPECT_FALSE(w.ok_button.is_sensitive());
  EXPECT_TRUE(w.cancel_button.is_sensitive());
  EXPECT_TRUE(w.get_visible());

  const gint64 pressed = g_get_monotonic_time();
  w.cancel_button.pressed();
  EXPECT_FALSE(w.get_visible());
  // The clock counts microseconds, so the limit is a tenth of a second.
  EXPECT_LT(g_get_monotonic_time() - pressed, 100000) << "Annuler waited for the save";
  // The handler refers to a local variable and must not outlive it.
  count_exposes.disconnect();
  // The lock is still held here, so the save has to end because it was cancelled and not because
  // its turn came.
  flush_until([&] { return !w.own_save.running(); }, 1000);
  ::close(held);
  EXPECT_EQ(settings_file::read(), "1\r\n2\r\n0\r\n0\r\n0\r\n200\r\n0\r\n");
}
