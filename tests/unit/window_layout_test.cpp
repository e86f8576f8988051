// The window as built: hidden until shown, laid out, showing the record.
#include "window_fixture.h"

using namespace window_fixture;

TEST_F(Window, IsBuiltHiddenWithEveryChildMarkedVisible)
{
  TestWnd w;
  EXPECT_FALSE(w.get_visible());
  // The walk counts the box it starts from, so the main box is one of the three. The nine buttons
  // are four check buttons, three radio buttons, "OK" and "Annuler".
  std::vector<Gtk::Widget*> widgets;
  all_descendants(*w.get_child(), widgets);
  // Three boxes, sixteen controls, and the labels inside nine buttons.
  EXPECT_EQ(widgets.size(), 3u + 16u + 9u);
  // get_visible tells a widget's own flag, not whether it is on the screen, so it can be true
  // inside a hidden window.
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
    bool font;
  };
  // The order of the rows is itself checked: within each box they must stand in packing order.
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
    // The numbers 0, 1 and 2 must match the order of the boxes array further down.
    const int which = row.box == &w.main_box ? 0 : row.box == &w.controls_box ? 1 : 2;
    expected_order[which].push_back(row.child);

    // Each variable starts at a value no row expects, so a query that filled in nothing would fail
    // the checks.
    gboolean expand = TRUE, fill = TRUE;
    guint padding = 0;
    GtkPackType pack = GTK_PACK_END;
    gtk_box_query_child_packing(row.box->gobj(), row.child->gobj(), &expand, &fill, &padding,
                                &pack);
    const std::string name = row.text ? row.text : row.child->get_name().raw();
    EXPECT_FALSE(expand) << name;
    EXPECT_FALSE(fill) << name;
    EXPECT_EQ(padding, row.padding) << name;
    EXPECT_EQ(pack, GTK_PACK_START) << name;

    if (row.text)
    {
      // Rows with a text are either labels or buttons. Check and radio buttons derive from
      // Gtk::Button, so the static_cast below holds for them too; a row of another kind with a
      // text would break it.
      if (auto* label = dynamic_cast<Gtk::Label*>(row.child))
        EXPECT_EQ(label->get_text(), row.text);
      else
        EXPECT_EQ(static_cast<Gtk::Button*>(row.child)->get_label(), row.text);
    }
    // The modifier style holds what was set on this widget itself, not what the theme gives it.
    const Pango::FontDescription font = row.child->get_modifier_style()->get_font();
    // The wrapper may hold no description at all, which counts as no field set.
    const PangoFontMask set = font.gobj() ? pango_font_description_get_set_fields(font.gobj())
                                          : PangoFontMask(0);
    if (row.font)
    {
      EXPECT_TRUE(font == Pango::FontDescription("10")) << name << ": " << font.to_string();
      // Only the size may be set: a family here would override the theme's font.
      EXPECT_EQ(set & PANGO_FONT_MASK_FAMILY, 0) << name;
      // Pango counts sizes in units of 1/PANGO_SCALE of a point.
      EXPECT_EQ(font.get_size(), 10 * PANGO_SCALE) << name;
    }
    else
    {
      // A row without a font must have no font field set, not merely another size.
      EXPECT_EQ(set, 0) << name;
    }
  }
  const Gtk::Box* boxes[] = {&w.main_box, &w.controls_box, &w.buttons_box};
  for (int i = 0; i < 3; ++i)
  {
    std::vector<Gtk::Widget*> children;
    for (Gtk::Widget* child : const_cast<Gtk::Box*>(boxes[i])->get_children())
      children.push_back(child);
    // Comparing whole lists catches a missing, extra or misplaced child, which the checks on each
    // row alone would not.
    EXPECT_EQ(children, expected_order[i]) << "box " << i;
    EXPECT_FALSE(boxes[i]->get_homogeneous());
    EXPECT_EQ(boxes[i]->get_spacing(), 0);
  }

  int width = 0, height = 0;
  w.controls_box.get_size_request(width, height);
  // A width of -1 means no request, so only the height is fixed.
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(-1, 100));
  for (Gtk::Button* button : {&w.ok_button, &w.cancel_button})
  {
    button->get_size_request(width, height);
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(100, 30));
    EXPECT_FALSE(button->get_use_underline());
  }
}

TEST_F(Window, ShowsTheLoadedRecord)
{
  struct Case
  {
    // nullptr stands for no file, where the window must show the defaults.
    const char* file;
    const char* width;
    const char* height;
    bool mirror, relative, scroll, right_button;
    const char* radio;
  };
  // The last case has the level 100, which is none of the three, and must show the same radio
  // button as 230.
  const Case cases[] = {
      {nullptr, "640", "480", false, false, false, false, "lumineuse"},
      {"-5\r\n0\r\n1\r\n0\r\n1\r\n150\r\n0\r\n", "-5", "0", true, false, true, false, "Sombre"},
      {"1\r\n2\r\n0\r\n1\r\n0\r\n200\r\n1\r\n", "1", "2", false, true, false, true, "Claire"},
      {"-2147483648\r\n2147483647\r\n1\r\n1\r\n1\r\n230\r\n1\r\n", "-2147483648", "2147483647",
       true, true, true, true, "lumineuse"},
      {"1\r\n2\r\n0\r\n0\r\n0\r\n100\r\n0\r\n", "1", "2", false, false, false, false, "lumineuse"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.file ? c.file : "no file");
    if (c.file)
      settings_file::write(c.file);
    else
      settings_file::remove();
    // Built only after the file is in place, and never shown: the controls must be filled by the
    // constructor alone.
    TestWnd w;
    EXPECT_EQ(w.width_entry.get_text(), c.width);
    EXPECT_EQ(w.height_entry.get_text(), c.height);
    EXPECT_EQ(w.mirror_check.get_active(), c.mirror);
    EXPECT_EQ(w.relative_check.get_active(), c.relative);
    EXPECT_EQ(w.scroll_check.get_active(), c.scroll);
    EXPECT_EQ(w.right_button_check.get_active(), c.right_button);
    // active_radio joins the labels of the active buttons, so this also fails if none or more than
    // one is active.
    EXPECT_EQ(active_radio(w), c.radio);
    // Turning the check buttons on ran their handlers; the record is unchanged.
    EXPECT_EQ(w.settings.mirror, c.mirror);
    EXPECT_EQ(w.settings.right_button, c.right_button);
  }
}

int main(int argc, char** argv) { return window_fixture::run(argc, argv); }
