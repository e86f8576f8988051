/*
 * Drives the settings window through its own widgets and checks what becomes of the controls, the
 * record in memory and the file on disk. A test puts the file in the state it wants, builds a
 * TestWnd, which reads it, then shows the window, runs pending events and works a button. The
 * settings folder is shared by all tests, so the fixture empties it around each one, and tests
 * that change its permissions or remove it must put it back. The toolkit and the folder have to
 * exist before the first test runs, which main sees to.
 */
#include "main_wnd.h"
#include "settings_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace
{
// Opens the window's members to the tests and counts the handlers' runs.
class TestWnd : public MainWnd
{
public:
  using MainWnd::ambiance_label;
  using MainWnd::bright_radio;
  using MainWnd::buttons_box;
  using MainWnd::cancel_button;
  using MainWnd::controls_box;
  using MainWnd::dark_radio;
  using MainWnd::height_entry;
  using MainWnd::height_label;
  using MainWnd::light_radio;
  using MainWnd::load_error_dialog;
  using MainWnd::main_box;
  using MainWnd::mirror_check;
  using MainWnd::ok_button;
  using MainWnd::relative_check;
  using MainWnd::right_button_check;
  using MainWnd::save_error_dialog;
  using MainWnd::scroll_check;
  using MainWnd::separator_label_1;
  using MainWnd::separator_label_2;
  using MainWnd::settings;
  using MainWnd::width_entry;
  using MainWnd::width_label;

  // Both counters belong to one window, so a test with two windows reads each one's runs apart.
  int ok_runs = 0;
  int cancel_runs = 0;

protected:
  // Counted before the real handler runs, so a run whose save fails counts too.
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

// Handles what is already waiting and returns; it does not wait for a timer that is not yet due or
// an answer still on its way.
void flush_events()
{
  while (Gtk::Main::events_pending())
    Gtk::Main::iteration(false);
}

// Runs the main loop until what holds, or that many milliseconds have gone
// by: the X server's answers take their own time.
bool flush_until(const std::function<bool()>& what, gint64 milliseconds = 5000)
{
  // The monotonic clock counts microseconds: 5000 milliseconds become 5,000,000, and a change of
  // the system's time does not move the deadline.
  const gint64 deadline = g_get_monotonic_time() + milliseconds * 1000;
  while (!what() && g_get_monotonic_time() < deadline)
  {
    // Events are taken one at a time, so the condition is looked at after each; with none waiting,
    // a sleep of 1 ms keeps the loop from spinning.
    if (Gtk::Main::events_pending())
      Gtk::Main::iteration(false);
    else
      g_usleep(1000);
  }
  // Asked once more, so a condition that came true in the last round before the deadline still
  // counts.
  return what();
}

// Adds the widget itself first, then its children depth first; out is appended to, not cleared.
void all_descendants(Gtk::Widget& widget, std::vector<Gtk::Widget*>& out)
{
  out.push_back(&widget);
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
    for (Gtk::Widget* child : container->get_children())
      all_descendants(*child, out);
}

// Emptied before the test against leftovers of a run cut short, and after it so that the next one
// starts with no file.
class Window : public ::testing::Test
{
protected:
  void SetUp() override { settings_file::clear_folder(); }
  void TearDown() override { settings_file::clear_folder(); }
};

// Returns an empty string when no radio is on and joined labels when several are, so comparing
// with one label proves that it alone is active.
std::string active_radio(TestWnd& w)
{
  std::string active;
  for (Gtk::RadioButton* radio : {&w.dark_radio, &w.light_radio, &w.bright_radio})
    if (radio->get_active())
      active += radio->get_label();
  return active;
}
} // namespace

// Checks the state the constructor leaves, before any show().
TEST_F(Window, IsBuiltHiddenWithEveryChildMarkedVisible)
{
  TestWnd w;
  EXPECT_FALSE(w.get_visible());
  std::vector<Gtk::Widget*> widgets;
  // Starts below the window, which is therefore not in the count. The sixteen controls are five
  // labels, two entries and nine buttons.
  all_descendants(*w.get_child(), widgets);
  // Three boxes, sixteen controls, and the labels inside nine buttons.
  EXPECT_EQ(widgets.size(), 3u + 16u + 9u);
  // This is each widget's own flag, not whether it can be seen on screen, so it can be true inside
  // a hidden window.
  for (Gtk::Widget* widget : widgets)
    EXPECT_TRUE(widget->get_visible()) << widget->get_name();
  EXPECT_EQ(w.get_title(), "Reglage de Mirtavelonquis");
  EXPECT_FALSE(w.get_resizable());
  EXPECT_FALSE(w.get_icon());
}

TEST_F(Window, LaysOutTheControlsAsTheyAreRead)
{
  TestWnd w;
  struct Row
  {
    Gtk::Box* box;
    Gtk::Widget* child;
    const char* text; // nullptr for boxes and entries
    unsigned padding;
    // True for a font of its own, of size 10 without a family; false for no font set at all.
    bool font;
  };
  // Rows of the same box must stay in packing order: they also make up the expected list of
  // children.
  const Row rows[] = {
      {&w.main_box, &w.controls_box, nullptr, 2, false},
      {&w.main_box, &w.buttons_box, nullptr, 2, false},
      {&w.controls_box, &w.width_label, "Largeur", 2, true},
      {&w.controls_box, &w.width_entry, nullptr, 2, true},
      {&w.controls_box, &w.height_label, "Hauteur", 2, true},
      {&w.controls_box, &w.height_entry, nullptr, 2, true},
      {&w.controls_box, &w.separator_label_1, "-", 20, true},
      {&w.controls_box, &w.mirror_check, "Miroir", 2, true},
      {&w.controls_box, &w.relative_check, "Relatif", 2, true},
      {&w.controls_box, &w.scroll_check, "Scroll", 2, true},
      {&w.controls_box, &w.right_button_check, "Bouton droit", 2, false},
      {&w.controls_box, &w.separator_label_2, "-", 20, true},
      {&w.controls_box, &w.ambiance_label, "Ambiance", 20, true},
      {&w.controls_box, &w.dark_radio, "Sombre", 2, true},
      {&w.controls_box, &w.light_radio, "Claire", 2, true},
      {&w.controls_box, &w.bright_radio, "lumineuse", 2, true},
      {&w.buttons_box, &w.ok_button, "OK", 20, true},
      {&w.buttons_box, &w.cancel_button, "Annuler", 20, true},
  };
  EXPECT_EQ(w.get_child(), &w.main_box);
  std::vector<Gtk::Widget*> expected_order[3];
  for (const Row& row : rows)
  {
    // Gives the same index as the box has in boxes[] below.
    const int which = row.box == &w.main_box ? 0 : row.box == &w.controls_box ? 1 : 2;
    expected_order[which].push_back(row.child);

    // Set to the opposite of what is expected, so values left untouched by the query cannot pass.
    gboolean expand = TRUE, fill = TRUE;
    guint padding = 0;
    GtkPackType pack = GTK_PACK_END;
    gtk_box_query_child_packing(row.box->gobj(), row.child->gobj(), &expand, &fill, &padding, &pack);
    const std::string name = row.text ? row.text : row.child->get_name().raw();
    EXPECT_FALSE(expand) << name;
    EXPECT_FALSE(fill) << name;
    EXPECT_EQ(padding, row.padding) << name;
    EXPECT_EQ(pack, GTK_PACK_START) << name;

    if (row.text)
    {
      // Text rows are labels or buttons only; the cast in the other branch is not checked at run
      // time.
      if (auto* label = dynamic_cast<Gtk::Label*>(row.child))
        EXPECT_EQ(label->get_text(), row.text);
      else
        EXPECT_EQ(static_cast<Gtk::Button*>(row.child)->get_label(), row.text);
    }
    // Holds only the changes made to this widget, which keeps the theme's font out of the
    // comparison.
    const Pango::FontDescription font = row.child->get_modifier_style()->get_font();
    const PangoFontMask set = font.gobj() ? pango_font_description_get_set_fields(font.gobj())
                                          : PangoFontMask(0);
    if (row.font)
    {
      EXPECT_TRUE(font == Pango::FontDescription("10")) << name << ": " << font.to_string();
      EXPECT_EQ(set & PANGO_FONT_MASK_FAMILY, 0) << name;
      // Ten points are 10 * 1024 = 10240 in Pango's units.
      EXPECT_EQ(font.get_size(), 10 * PANGO_SCALE) << name;
    }
    else
    {
      EXPECT_EQ(set, 0) << name;
    }
  }
  const Gtk::Box* boxes[] = {&w.main_box, &w.controls_box, &w.buttons_box};
  for (int i = 0; i < 3; ++i)
  {
    std::vector<Gtk::Widget*> children;
    // Only the non-const get_children gives plain Widget pointers, the type of the expected list.
    for (Gtk::Widget* child : const_cast<Gtk::Box*>(boxes[i])->get_children())
      children.push_back(child);
    EXPECT_EQ(children, expected_order[i]) << "box " << i;
    EXPECT_FALSE(boxes[i]->get_homogeneous());
    EXPECT_EQ(boxes[i]->get_spacing(), 0);
  }

  int width = 0, height = 0;
  w.controls_box.get_size_request(width, height);
  // -1 stands for no width asked for, 100 for the fixed height.
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(-1, 100));
  for (Gtk::Button* button : {&w.ok_button, &w.cancel_button})
  {
    button->get_size_request(width, height);
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(100, 30));
    EXPECT_FALSE(button->get_use_underline());
  }
}

// Nothing is shown here: building the window must be enough to read the file and fill the
// controls.
TEST_F(Window, ShowsTheLoadedRecord)
{
  struct Case
  {
    // nullptr means that the file is removed, which must give the defaults.
    const char* file;
    const char* width;
    const char* height;
    bool mirror, relative, scroll, right_button;
    const char* radio;
  };
  // After width and height come mirror, relative and scroll, then the ambiance value, then right
  // button. 150 picks "Sombre" and 200 "Claire"; 230, 100 and a missing file all pick "lumineuse".
  const Case cases[] = {
      {nullptr, "640", "480", false, false, false, false, "lumineuse"},
      {"-5\r\n0\r\n1\r\n0\r\n1\r\n150\r\n0\r\n", "-5", "0", true, false, true, false, "Sombre"},
      {"1\r\n2\r\n0\r\n1\r\n0\r\n200\r\n1\r\n", "1", "2", false, true, false, true, "Claire"},
      {"-2147483648\r\n2147483647\r\n1\r\n1\r\n1\r\n230\r\n1\r\n", "-2147483648", "2147483647", true,
       true, true, true, "lumineuse"},
      {"1\r\n2\r\n0\r\n0\r\n0\r\n100\r\n0\r\n", "1", "2", false, false, false, false, "lumineuse"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.file ? c.file : "no file");
    if (c.file)
      settings_file::write(c.file);
    else
      settings_file::remove();
    // Must follow the write or removal above, since the record is read while the window is built.
    TestWnd w;
    EXPECT_EQ(w.width_entry.get_text(), c.width);
    EXPECT_EQ(w.height_entry.get_text(), c.height);
    EXPECT_EQ(w.mirror_check.get_active(), c.mirror);
    EXPECT_EQ(w.relative_check.get_active(), c.relative);
    EXPECT_EQ(w.scroll_check.get_active(), c.scroll);
    EXPECT_EQ(w.right_button_check.get_active(), c.right_button);
    EXPECT_EQ(active_radio(w), c.radio);
    // Turning the check buttons on ran their handlers; the record is unchanged.
    EXPECT_EQ(w.settings.mirror, c.mirror);
    EXPECT_EQ(w.settings.right_button, c.right_button);
  }
}

// The buttons write to the record through their handlers, without waiting for "OK", but leave the
// disk alone.
TEST_F(Window, CheckButtonsStoreTheirStateAtOnce)
{
  TestWnd w;
  struct Flag
  {
    Gtk::CheckButton* check;
    // Pointing at the member lets one loop read the field that belongs to each button.
    bool Settings::*field;
  };
  const Flag flags[] = {{&w.mirror_check, &Settings::mirror},
                        {&w.relative_check, &Settings::relative},
                        {&w.scroll_check, &Settings::scroll},
                        {&w.right_button_check, &Settings::right_button}};
  for (const Flag& f : flags)
  {
    // The flags start false without a file, so this is a real change and the handler runs.
    f.check->set_active(true);
    EXPECT_TRUE(w.settings.*f.field) << f.check->get_label();
    // clicked() flips a toggle button, here from on to off, so both directions are tried.
    f.check->clicked();
    EXPECT_FALSE(w.settings.*f.field) << f.check->get_label();
  }
  EXPECT_FALSE(settings_file::exists()) << "toggling wrote the file";
}

TEST_F(Window, OkStoresTheEntriesAndTheRadioChoiceAndSaves)
{
  // Every line that "OK" should change starts with another value, so an unchanged one would show.
  settings_file::write("1\r\n2\r\n0\r\n0\r\n0\r\n100\r\n0\r\n");
  TestWnd w;
  w.show();
  flush_events();
  // The entries are free text. "12.7" is saved as 12, and "1e999", far outside an int, as
  // -2147483648.
  w.width_entry.set_text("12.7");
  w.height_entry.set_text("1e999");
  w.light_radio.set_active(true);
  w.mirror_check.set_active(true);
  // Only the press is sent: the handler must not wait for a release.
  w.ok_button.pressed();
  EXPECT_EQ(w.ok_runs, 1);
  EXPECT_FALSE(w.get_visible());
  // Mirror went from 0 to 1 and the light radio turned 100 into 200; the other lines are as they
  // were read.
  EXPECT_EQ(settings_file::read(), "12\r\n-2147483648\r\n1\r\n0\r\n0\r\n200\r\n0\r\n");
}

// The same action can be reached through several signals, so the counts must be exactly 1, neither
// 0 nor 2.
TEST_F(Window, EachButtonActsOnceWhateverWayItIsUsed)
{
  struct Way
  {
    const char* name;
    // The lambdas below capture nothing, which is what lets them turn into plain function
    // pointers.
    void (*use)(Gtk::Button&);
  };
  const Way ways[] = {
      {"pointer press then release",
       [](Gtk::Button& b) {
         // Sends the whole series of a pointer click; "clicked" after the press must not run the
         // action again.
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

    // A second window is needed, as the first is already hidden by "Annuler".
    TestWnd v;
    v.show();
    flush_events();
    way.use(v.ok_button);
    // GTK delays it by about a quarter of a second, so after 300 ms it is due and the next flush
    // delivers it; a second run would then show in the count.
    Glib::usleep(300 * 1000); // the keyboard's "clicked" comes on a timer
    flush_events();
    EXPECT_EQ(v.ok_runs, 1);
    EXPECT_EQ(v.cancel_runs, 0);
    EXPECT_FALSE(v.get_visible());
    // 640 and 480 take 5 bytes each with their line ends, the four flags 3 each and a three-digit
    // ambiance 5: 10 + 12 + 5 = 27.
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
  // The window needs to be realized before the event is built, or it has no GDK window to give it.
  flush_events();
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // The event owns a reference to its window and gdk_event_free releases it; without the extra one
  // here the window would lose a reference it still needs.
  event->key.window = GDK_WINDOW(g_object_ref(w.get_window()->gobj()));
  event->key.keyval = GDK_KEY_Escape;
  event->key.time = GDK_CURRENT_TIME;
  // Handles the event before returning, so no flush is needed ahead of the checks.
  gtk_main_do_event(event);
  gdk_event_free(event);
  EXPECT_EQ(w.cancel_runs, 1);
  EXPECT_FALSE(w.get_visible());
  EXPECT_FALSE(settings_file::exists());
}

TEST_F(Window, FailedSaveSaysSoAndKeepsTheWindowOpen)
{
  TestWnd w;
  w.show();
  flush_events();
  w.width_entry.set_text("321");
  // rmdir takes only an empty folder, which the fixture has left. If it failed, the save could
  // succeed and the rest would mean nothing, hence the ASSERT.
  ASSERT_EQ(::rmdir(settings_file::folder().c_str()), 0);
  w.ok_button.pressed();
  flush_events();
  // Put back before the checks: an ASSERT that fails leaves the test at once, and later tests need
  // the folder.
  settings_file::make_folder();

  EXPECT_TRUE(w.get_visible());
  EXPECT_EQ(w.width_entry.get_text(), "321");
  ASSERT_TRUE(w.save_error_dialog.has_value());
  Gtk::MessageDialog& dialog = *w.save_error_dialog;
  EXPECT_TRUE(dialog.get_visible());
  EXPECT_TRUE(dialog.get_modal());
  EXPECT_EQ(dialog.get_transient_for(), &w);
  EXPECT_EQ(dialog.property_text().get_value(), "Les reglages n'ont pas pu etre enregistres.");
  const Glib::ustring details = dialog.property_secondary_text().get_value();
  // Position 0 means that the text begins with the path's line, not just that it contains it.
  EXPECT_EQ(details.find("Fichier : " + settings_file::path() + "\n"), 0u) << details;
  // Only the label is compared, because the reason after it is not fixed by this test.
  EXPECT_NE(details.raw().find("Raison : "), std::string::npos) << details;
  EXPECT_FALSE(settings_file::exists());

  // Closing the message goes back to the window; "OK" then saves.
  dialog.response(Gtk::RESPONSE_CLOSE);
  EXPECT_FALSE(dialog.get_visible());
  w.ok_button.pressed();
  EXPECT_FALSE(w.get_visible());
  // The first five bytes are the width's line: three digits, CR and LF.
  EXPECT_EQ(settings_file::read().substr(0, 5), "321\r\n");
}

// Each case puts something unreadable at the file's path and follows one window through building,
// showing, closing the message and showing again.
TEST_F(Window, AFileThatCouldNotBeReadIsToldOnceWhenTheWindowShows)
{
  struct Case
  {
    const char* what;
    std::function<void()> make;
    // An empty string is found in any text, so those cases accept whatever reason is given.
    std::string reason; // a part of it
  };
  const std::string path = settings_file::path();
  // 2 << 20 is 2,097,152 bytes, twice the 1 Mio named in the reason. Valid values follow the
  // blanks, so reading on regardless would put 800 in the width entry.
  std::vector<Case> cases = {
      {"a FIFO", [&] { ::mkfifo(path.c_str(), 0644); }, "fichier ordinaire"},
      {"a folder", [&] { ::mkdir(path.c_str(), 0755); }, ""},
      {"values after 2 MiB of white space",
       [] { settings_file::write(std::string(2 << 20, ' ') + "800 600 1 1 1 150 1"); }, "1 Mio"},
  };
  // Root reads any file; for anybody else, bits alone make one unreadable.
  if (::geteuid() != 0)
    cases.push_back({"a file that may not be read",
                     [&] {
                       // Written first, since mode 0 would keep the test itself from opening the
                       // file.
                       settings_file::write("800\r\n");
                       ::chmod(path.c_str(), 0);
                     },
                     ""});
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // rmdir removes a folder left at the path; on a file or on nothing it fails and changes
    // nothing.
    settings_file::clear_folder();
    ::rmdir(path.c_str());
    c.make();
    TestWnd w;
    EXPECT_FALSE(w.load_error_dialog.has_value()) << "told before the window shows";
    // 640 is the default width, so nothing was taken from the file.
    EXPECT_EQ(w.width_entry.get_text(), "640") << "a value was read after all";
    w.show();
    // The message may come some rounds after show(), hence the wait of up to 5 seconds. ASSERT,
    // because the next line reads the optional, which must not be empty.
    ASSERT_TRUE(flush_until([&] { return w.load_error_dialog.has_value(); }));
    Gtk::MessageDialog& dialog = *w.load_error_dialog;
    EXPECT_TRUE(dialog.get_visible());
    EXPECT_TRUE(dialog.get_modal());
    EXPECT_EQ(dialog.get_transient_for(), &w);
    EXPECT_EQ(dialog.get_title(), "Lecture impossible");
    EXPECT_EQ(dialog.property_text().get_value(), "Les reglages n'ont pas pu etre lus.");
    const std::string details = dialog.property_secondary_text().get_value();
    EXPECT_EQ(details.find("Fichier : " + path + "\nRaison : "), 0u) << details;
    EXPECT_NE(details.find(c.reason), std::string::npos) << details;
    dialog.response(Gtk::RESPONSE_CLOSE);
    EXPECT_FALSE(dialog.get_visible());
    // Shown again, the window does not tell it twice.
    w.hide();
    w.show();
    // Waits for what must not happen: running out the 300 ms is the good outcome, so the result is
    // left unused.
    flush_until([&] { return dialog.get_visible(); }, 300);
    EXPECT_FALSE(dialog.get_visible());
    ::chmod(path.c_str(), 0644);
    ::rmdir(path.c_str());
  }

  // No file at all is the first start of all, with nothing to tell.
  settings_file::clear_folder();
  TestWnd w;
  w.show();
  // Gives a late message 300 ms to appear before its absence is accepted.
  flush_until([&] { return w.load_error_dialog.has_value(); }, 300);
  EXPECT_FALSE(w.load_error_dialog.has_value());
}

// A rewrite in place that fails, and whose putting back of the old bytes
// fails too, under a size limit set with prlimit: the message says the
// file may be damaged, never that nothing was saved, and gives the old
// values. SIGXFSZ is ignored here as the dialog's main does.
TEST_F(Window, ASaveThatMayHaveDamagedTheFileSaysSoWithTheOldValues)
{
  const std::string folder = settings_file::folder();
  // Seven lines of 3 bytes make 21, more than the limit of 10 set below, so these bytes cannot be
  // put back whole.
  settings_file::write("1\r\n2\r\n0\r\n1\r\n0\r\n3\r\n1\r\n");
  // No name may be made beside the file: root's save goes in place in an
  // append-only folder, anybody else's in a folder they may not write.
  const std::string mark = "chattr +a " + folder + " 2>/dev/null";
  // Either command gives 0 on success, so anything else means that the folder could not be
  // prepared and the test is left.
  if (::geteuid() == 0 ? std::system(mark.c_str()) != 0 : ::chmod(folder.c_str(), 0555) != 0)
  {
    GTEST_SKIP() << "the settings folder cannot be made append-only here";
  }
  // Built before the limit is set, so the old values are read in full.
  TestWnd w;
  w.show();
  flush_events();
  // By default this signal ends the process; ignored, a write past the limit fails with an error
  // the save can report.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit;
  ::getrlimit(RLIMIT_FSIZE, &limit);
  // The colon after 10 sets the soft limit only. The hard one stays, so the process may raise its
  // soft limit again afterwards.
  const std::string command = "prlimit --pid " + std::to_string(::getpid()) + " --fsize=10:";
  const int limited = std::system(command.c_str());
  w.ok_button.pressed();
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // Only after the limit is lifted, or a later write past it could end the test program.
  std::signal(SIGXFSZ, previous);
  const std::string unmark = "chattr -a " + folder;
  // Undone before any ASSERT, which would leave the test with a folder that TearDown cannot empty.
  EXPECT_EQ(::geteuid() == 0 ? std::system(unmark.c_str()) : ::chmod(folder.c_str(), 0755), 0);
  // Checked this late so that a failing prlimit cannot skip the clean-up above.
  ASSERT_EQ(limited, 0) << command;
  flush_events();

  EXPECT_TRUE(w.get_visible());
  ASSERT_TRUE(w.save_error_dialog.has_value());
  Gtk::MessageDialog& dialog = *w.save_error_dialog;
  EXPECT_EQ(dialog.property_text().get_value(),
            "L'enregistrement a echoue et le fichier a pu etre endommage.");
  const std::string details = dialog.property_secondary_text().get_value();
  // The old record on one line, its seven values parted by spaces, so the user can enter them
  // again.
  EXPECT_NE(details.find("Raison : le fichier a pu etre endommage ; il contenait : 1 2 0 1 0 3 1"),
            std::string::npos)
      << details;
  dialog.response(Gtk::RESPONSE_CLOSE);
}

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  // Google Test has already taken its own options out of argv. The object lives until main
  // returns, as the widgets of all tests need it.
  Gtk::Main kit(argc, argv, true);
  // The fixture empties the folder but does not create it, so it is made once here.
  settings_file::make_folder();
  return RUN_ALL_TESTS();
}
