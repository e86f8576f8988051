// The messages over the window: a failed save, a file that could not be
// read, a save that may have damaged the file, a file changed meanwhile.
#include "window_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>

using namespace window_fixture;

TEST_F(Window, FailedSaveSaysSoAndKeepsTheWindowOpen)
{
  TestWnd w;
  w.show();
  flush_events();
  w.width_entry.set_text("321");
  ASSERT_EQ(::rmdir(settings_file::folder().c_str()), 0);
  press_ok(w);
  flush_events();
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
  EXPECT_EQ(details.find("Fichier : " + settings_file::path() + "\n"), 0u) << details;
  EXPECT_NE(details.raw().find("Raison : "), std::string::npos) << details;
  EXPECT_FALSE(settings_file::exists());

  // Closing the message goes back to the window; "OK" then saves.
  dialog.response(Gtk::RESPONSE_CLOSE);
  EXPECT_FALSE(dialog.get_visible());
  press_ok(w);
  EXPECT_FALSE(w.get_visible());
  EXPECT_EQ(settings_file::read().substr(0, 5), "321\r\n");
}

TEST_F(Window, AFileThatCouldNotBeReadIsToldOnceWhenTheWindowShows)
{
  struct Case
  {
    const char* what;
    std::function<void()> make;
    std::string reason; // a part of it
  };
  const std::string path = settings_file::path();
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
                       settings_file::write("800\r\n");
                       ::chmod(path.c_str(), 0);
                     },
                     ""});
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    settings_file::clear_folder();
    ::rmdir(path.c_str());
    c.make();
    TestWnd w;
    EXPECT_FALSE(w.load_error_dialog.has_value()) << "told before the window shows";
    EXPECT_EQ(w.width_entry.get_text(), "640") << "a value was read after all";
    w.show();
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
    flush_until([&] { return dialog.get_visible(); }, 300);
    EXPECT_FALSE(dialog.get_visible());
    ::chmod(path.c_str(), 0644);
    ::rmdir(path.c_str());
  }

  // No file at all is the first start of all, with nothing to tell.
  settings_file::clear_folder();
  TestWnd w;
  w.show();
  flush_until([&] { return w.load_error_dialog.has_value(); }, 300);
  EXPECT_FALSE(w.load_error_dialog.has_value());
}

// A reading that stops before the seventh value is told as well, with
// where it stopped and what "OK" would write in place of the rest.
TEST_F(Window, AFileWhoseReadingStopsShortIsToldWithWhereItStopped)
{
  struct Case
  {
    const char* bytes;
    const char* details;
  };
  const Case cases[] = {
      {"8OO\r\n600\r\n1\r\n1\r\n1\r\n150\r\n1\r\n",
       "Raison : a la ligne 1, \"OO\" n'est pas une valeur possible pour Hauteur (un nombre entier "
       "de -2147483648 a 2147483647)\nLues dans le fichier : Largeur\nNon lues, montrees avec "
       "leur valeur par defaut : Hauteur, Miroir, Relatif, Scroll, Ambiance, Bouton droit\n"},
      {"", "Raison : le fichier est vide\nNon lues, montrees avec leur valeur par defaut : "
           "Largeur, Hauteur, Miroir, Relatif, Scroll, Ambiance, Bouton droit\n"},
      {"800 600 1 1 1\r\n",
       "Raison : le fichier ne contient que 5 valeurs sur 7\nLues dans le fichier : Largeur, "
       "Hauteur, Miroir, Relatif, Scroll\nNon lues, montrees avec leur valeur par defaut : "
       "Ambiance, Bouton droit\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.bytes);
    settings_file::write(c.bytes);
    TestWnd w;
    w.show();
    ASSERT_TRUE(flush_until([&] { return w.load_error_dialog.has_value(); }));
    Gtk::MessageDialog& dialog = *w.load_error_dialog;
    EXPECT_EQ(dialog.get_title(), "Lecture impossible");
    EXPECT_EQ(dialog.property_text().get_value(), "Les reglages n'ont pas pu etre lus.");
    EXPECT_EQ(dialog.property_secondary_text().get_value(),
              "Fichier : " + settings_file::path() + "\n" + c.details +
                  "\"OK\" enregistrerait ces valeurs par defaut a la place de celles du fichier.");
    dialog.response(Gtk::RESPONSE_CLOSE);
  }

  // Seven values read, whatever follows them: nothing to tell.
  settings_file::write("800 600 1 1 1 150 1 and more");
  TestWnd w;
  w.show();
  flush_until([&] { return w.load_error_dialog.has_value(); }, 300);
  EXPECT_FALSE(w.load_error_dialog.has_value());
}

// What a screen reader must hear of the start waits until one can hear
// the window, as the program's start tells the window; never longer than
// two seconds.
TEST_F(Window, AFileThatCouldNotBeReadIsToldWhenAScreenReaderCanHearIt)
{
  struct Case
  {
    const char* what;
    int unheard_asks; // how many times the window is told "not yet"
    gint64 before_ms; // told within this long of the window showing
  };
  constexpr int never = 1 << 30;
  const Case cases[] = {
      {"heard from the start", 0, 1000},
      {"heard after a few asks", 5, 1500},
      {"never heard", never, 4000},
  };
  const std::string path = settings_file::path();
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    settings_file::clear_folder();
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    int asks = 0;
    TestWnd w([&] { return ++asks > c.unheard_asks; });
    const gint64 shown = g_get_monotonic_time();
    w.show();
    ASSERT_TRUE(flush_until([&] { return w.load_error_dialog.has_value(); }, c.before_ms));
    const gint64 waited_ms = (g_get_monotonic_time() - shown) / 1000;
    if (c.unheard_asks == never)
    {
      EXPECT_GE(waited_ms, 2000) << "told before the two seconds were up";
    }
    else
    {
      EXPECT_GT(asks, c.unheard_asks) << "told before it could be heard";
      EXPECT_LT(waited_ms, 2000) << "waited as if it could not be heard";
    }
    w.load_error_dialog->response(Gtk::RESPONSE_CLOSE);
    ::rmdir(path.c_str());
  }
}

// A rewrite in place that fails, and whose putting back of the old bytes
// fails too, on a full disk (the preloaded failure shim lets the first
// write's first bytes through): the message says the file may be damaged,
// never that nothing was saved, and gives the old values.
TEST_F(Window, ASaveThatMayHaveDamagedTheFileSaysSoWithTheOldValues)
{
  const char* const preloaded = std::getenv("LD_PRELOAD");
  if (preloaded == nullptr || std::strstr(preloaded, "write_failure_shim") == nullptr)
  {
    GTEST_SKIP() << "the write failure shim is not preloaded";
  }
  const std::string folder = settings_file::folder();
  settings_file::write("1\r\n2\r\n0\r\n1\r\n0\r\n3\r\n1\r\n");
  // An earlier save, made while the folder was writable, left the lock that
  // orders saves; it writes the same bytes.
  {
    Settings earlier;
    earlier.load();
    ASSERT_FALSE(earlier.save().failed());
  }
  // No name may be made beside the file: root's save goes in place in an
  // append-only folder, anybody else's in a folder they may not write.
  const std::string mark = "chattr +a " + folder + " 2>/dev/null";
  if (::geteuid() == 0 ? std::system(mark.c_str()) != 0 : ::chmod(folder.c_str(), 0555) != 0)
  {
    GTEST_SKIP() << "the settings folder cannot be made append-only here";
  }
  TestWnd w;
  w.show();
  flush_events();
  // A new text whose first bytes differ from the old ones.
  w.width_entry.set_text("1234");
  ::setenv("MIRTAVELONQUIS_SHIM_FOLDER", folder.c_str(), 1);
  ::setenv("MIRTAVELONQUIS_SHIM_MODE", "enospc", 1);
  press_ok(w);
  ::unsetenv("MIRTAVELONQUIS_SHIM_MODE");
  const std::string unmark = "chattr -a " + folder;
  EXPECT_EQ(::geteuid() == 0 ? std::system(unmark.c_str()) : ::chmod(folder.c_str(), 0755), 0);
  flush_events();

  EXPECT_TRUE(w.get_visible());
  ASSERT_TRUE(w.save_error_dialog.has_value());
  Gtk::MessageDialog& dialog = *w.save_error_dialog;
  EXPECT_EQ(dialog.property_text().get_value(),
            "L'enregistrement a echoue et le fichier a pu etre endommage.");
  const std::string details = dialog.property_secondary_text().get_value();
  EXPECT_NE(details.find("Raison : le fichier a pu etre endommage ; il contenait : 1 2 0 1 0 3 1"),
            std::string::npos)
      << details;
  dialog.response(Gtk::RESPONSE_CLOSE);
}

TEST_F(Window, AFileChangedSinceItWasReadIsShownValueByValueAndNotOverwritten)
{
  settings_file::write("1\r\n2\r\n0\r\n1\r\n0\r\n200\r\n1\r\n");
  TestWnd w;
  w.show();
  flush_events();
  w.width_entry.set_text("800");
  w.mirror_check.set_active(true);
  std::string theirs = "1024\r\n768\r\n1\r\n1\r\n0\r\n200\r\n1\r\n";
  settings_file::write(theirs);
  for (int round = 0; round < 2; ++round)
  {
    SCOPED_TRACE(round == 0 ? "the first OK" : "OK again, after a third writer");
    press_ok(w);
    flush_events();
    EXPECT_TRUE(w.get_visible());
    EXPECT_EQ(settings_file::read(), theirs);
    ASSERT_TRUE(w.changed_file_dialog.has_value());
    Gtk::MessageDialog& dialog = *w.changed_file_dialog;
    EXPECT_TRUE(dialog.get_visible());
    EXPECT_TRUE(dialog.get_modal());
    EXPECT_EQ(dialog.get_transient_for(), &w);
    EXPECT_EQ(dialog.get_title(), "Fichier modifie");
    EXPECT_EQ(dialog.property_text().get_value(),
              "Le fichier a ete modifie par un autre programme depuis l'ouverture de la fenetre.");
    // Their mirror is the user's: the width alone differs; the height the
    // user left is theirs now, and told.
    const std::string taken = round == 0 ? "Repris du fichier, la ou vous n'aviez rien change "
                                           ":\nHauteur : 768 (avant : 2)"
                                         : "Le fichier ne change aucun des reglages que vous "
                                           "n'aviez pas changes.";
    const std::string file_width = round == 0 ? "1024" : "5";
    const std::string expected =
        "Fichier : " + settings_file::path() + "\nRien n'a ete enregistre.\n" + taken +
        "\nVos changements, gardes, qui different du fichier "
        ":\nLargeur : 800 (fichier : " +
        file_width + ")\n\"OK\" enregistrera ce que la fenetre montre maintenant.";
    EXPECT_EQ(dialog.property_secondary_text().get_value(), expected);
    EXPECT_EQ(w.width_entry.get_text(), "800");
    EXPECT_EQ(w.height_entry.get_text(), "768");
    EXPECT_TRUE(w.mirror_check.get_active());
    // The focus is on "Fermer", also the second time the message shows.
    Gtk::Widget* const focus = dialog.get_focus();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(dynamic_cast<Gtk::Button&>(*focus).get_label(), "Fermer");
    dialog.response(Gtk::RESPONSE_CLOSE);
    EXPECT_FALSE(dialog.get_visible());
    theirs = "5\r\n768\r\n1\r\n1\r\n0\r\n200\r\n1\r\n";
    settings_file::write(theirs);
  }
  press_ok(w);
  EXPECT_FALSE(w.get_visible());
  EXPECT_EQ(settings_file::read(), "800\r\n768\r\n1\r\n1\r\n0\r\n200\r\n1\r\n");
}

int main(int argc, char** argv) { return window_fixture::run(argc, argv); }

// What another program did is told as it is: a file removed or made, a file
// emptied, a value outside the levels; the values taken from the file are
// told, and only values read from it are called the file's. The next "OK"
// writes what the window shows.
TEST_F(Window, WhatAnotherProgramDidIsToldAsItIs)
{
  const char* const defaults = "640\r\n480\r\n0\r\n0\r\n0\r\n230\r\n0\r\n";
  struct Case
  {
    const char* what;
    const char* read; // nullptr: no file
    std::function<void(TestWnd&)> change;
    const char* theirs; // nullptr: removed
    const char* title;
    const char* told;
    const char* saved;
  };
  const Case cases[] = {
      {"a file of the defaults removed", defaults,
       [](TestWnd& w) { w.mirror_check.set_active(true); }, nullptr,
       "Le fichier a ete supprime par un autre programme depuis l'ouverture de la fenetre.",
       "\nLa fenetre garde ce qu'elle montrait, vos changements compris.",
       "640\r\n480\r\n1\r\n0\r\n0\r\n230\r\n0\r\n"},
      {"a file of the defaults made", nullptr, [](TestWnd& w) { w.width_entry.set_text("800"); },
       defaults, "Un autre programme a cree le fichier depuis l'ouverture de la fenetre.",
       "\nLe fichier ne change aucun des reglages que vous n'aviez pas changes.\nVos "
       "changements, gardes, qui different du fichier :\nLargeur : 800 (fichier : 640)",
       "800\r\n480\r\n0\r\n0\r\n0\r\n230\r\n0\r\n"},
      {"a file emptied", "1 2 0 1 0 200 1", [](TestWnd&) {}, "\n",
       "Le fichier a ete modifie par un autre programme depuis l'ouverture de la fenetre.",
       "\nLe fichier ne contient aucune valeur lisible (le fichier est vide).\nLa fenetre garde "
       "ce qu'elle montrait, vos changements compris.",
       "1\r\n2\r\n0\r\n1\r\n0\r\n200\r\n1\r\n"},
      {"a value outside the levels", "1 2 0 1 0 150 1",
       [](TestWnd& w) { w.bright_radio.set_active(true); }, "1 2 0 1 0 999 1",
       "Le fichier a ete modifie par un autre programme depuis l'ouverture de la fenetre.",
       "\nLe fichier ne change aucun des reglages que vous n'aviez pas changes.\nVos "
       "changements, gardes, qui different du fichier :\nAmbiance : lumineuse (fichier : 999, "
       "hors des trois niveaux : montre comme lumineuse, que \"OK\" ecrirait 230)",
       "1\r\n2\r\n0\r\n1\r\n0\r\n230\r\n1\r\n"},
      {"no change of the user's, a typo after the height", "1 2 0 1 0 200 1", [](TestWnd&) {},
       "1 768 x 1 0 200 1",
       "Le fichier a ete modifie par un autre programme depuis l'ouverture de la fenetre.",
       "\nRepris du fichier, la ou vous n'aviez rien change :\nHauteur : 768 (avant : 2)\nLa "
       "lecture du fichier s'arrete avant la fin (a la ligne 1, \"x\" n'est pas une valeur "
       "possible pour Miroir (0 ou 1)) : Miroir, Relatif, Scroll, Ambiance, Bouton droit gardent "
       "ce que montrait la fenetre.\nVous n'aviez rien change.",
       "1\r\n768\r\n0\r\n1\r\n0\r\n200\r\n1\r\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    settings_file::clear_folder();
    if (c.read)
      settings_file::write(c.read);
    TestWnd w;
    w.show();
    flush_events();
    c.change(w);
    settings_file::remove();
    if (c.theirs)
      settings_file::write(c.theirs);
    press_ok(w);
    flush_events();
    EXPECT_TRUE(w.get_visible());
    EXPECT_EQ(settings_file::exists() ? settings_file::read() : "(none)",
              c.theirs ? c.theirs : "(none)");
    ASSERT_TRUE(w.changed_file_dialog.has_value());
    Gtk::MessageDialog& dialog = *w.changed_file_dialog;
    EXPECT_EQ(dialog.get_title(), "Fichier modifie");
    EXPECT_EQ(dialog.property_text().get_value(), c.title);
    EXPECT_EQ(dialog.property_secondary_text().get_value(),
              "Fichier : " + settings_file::path() + "\nRien n'a ete enregistre." + c.told +
                  "\n\"OK\" enregistrera ce que la fenetre montre maintenant.");
    dialog.response(Gtk::RESPONSE_CLOSE);
    press_ok(w);
    flush_events();
    EXPECT_FALSE(w.get_visible());
    EXPECT_EQ(settings_file::read(), c.saved);
  }
}

// A file one of our saves holds as the window opens is read once the save
// lets go: meanwhile the window shows with its controls greyed, and after
// five seconds of it the file is told busy.
TEST_F(Window, AFileASaveHoldsAtTheStartIsReadOnceItIsFree)
{
  const std::string bytes = "1\r\n2\r\n0\r\n1\r\n0\r\n200\r\n1\r\n";
  settings_file::write(bytes);
  {
    // An earlier save of the same bytes left the lock.
    Settings earlier;
    earlier.load();
    ASSERT_FALSE(earlier.save().failed());
  }
  const std::string lock_file = settings_file::folder() + "/.Mirtavelonquis.ini.lock";
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  for (const bool let_go : {true, false})
  {
    SCOPED_TRACE(let_go ? "the save lets go" : "the save holds on");
    const int held = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &whole), 0);
    const gint64 start = g_get_monotonic_time();
    TestWnd w;
    w.show();
    flush_events();
    EXPECT_TRUE(w.get_visible());
    EXPECT_FALSE(w.ok_button.get_sensitive());
    EXPECT_TRUE(w.cancel_button.get_sensitive());
    if (let_go)
    {
      flush_until([] { return false; }, 300);
      ::close(held);
      ASSERT_TRUE(flush_until([&] { return w.ok_button.get_sensitive(); }, 1000));
      EXPECT_EQ(w.width_entry.get_text(), "1");
      EXPECT_EQ(w.height_entry.get_text(), "2");
      EXPECT_TRUE(w.relative_check.get_active());
      flush_until([&] { return w.load_error_dialog.has_value(); }, 2500);
      EXPECT_FALSE(w.load_error_dialog.has_value());
    }
    else
    {
      ASSERT_TRUE(flush_until([&] { return w.load_error_dialog.has_value(); }, 7000));
      EXPECT_GE(g_get_monotonic_time() - start, gint64{Settings::most_wait_ms} * 1000);
      EXPECT_TRUE(w.ok_button.get_sensitive());
      EXPECT_EQ(w.width_entry.get_text(), "640");
      const std::string details = w.load_error_dialog->property_secondary_text().get_value();
      EXPECT_NE(details.find("le fichier est tenu par un autre programme, ou par un "
                             "enregistrement en cours depuis plus de 5 secondes"),
                std::string::npos)
          << details;
      ::close(held);
    }
    EXPECT_EQ(settings_file::read(), bytes);
  }
}
