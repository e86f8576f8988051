/*
 * Translates what ATK says of an object into the role and state numbers of MSAA. Roles go through
 * a table searched for the first match; states are gathered bit by bit, first from a table of
 * one-to-one rules, then from checks that need two states, the role or the GTK widget itself.
 * Nothing is kept between calls, so each answer reflects the object as it is at that moment. The
 * text field test is shared: the state mapping uses it to decide what is read-only.
 */
#include "mapping.h"

#include "atk_tree.h"

#include <oleacc.h>

namespace msaa
{
// A role missing from the table still gets an answer, a plain pane. A frame is told as a client
// area because the bridge answers only for OBJID_CLIENT.
LONG msaa_role(AtkObject* object)
{
  struct Role
  {
    AtkRole atk;
    LONG msaa;
  };
  static const Role roles[] = {
      {ATK_ROLE_FRAME, ROLE_SYSTEM_CLIENT},
      {ATK_ROLE_DIALOG, ROLE_SYSTEM_DIALOG},
      {ATK_ROLE_ALERT, ROLE_SYSTEM_ALERT},
      {ATK_ROLE_WINDOW, ROLE_SYSTEM_WINDOW},
      {ATK_ROLE_LABEL, ROLE_SYSTEM_STATICTEXT},
      {ATK_ROLE_TEXT, ROLE_SYSTEM_TEXT},
      {ATK_ROLE_ENTRY, ROLE_SYSTEM_TEXT},
      {ATK_ROLE_PASSWORD_TEXT, ROLE_SYSTEM_TEXT},
      {ATK_ROLE_SEPARATOR, ROLE_SYSTEM_SEPARATOR},
      {ATK_ROLE_CHECK_BOX, ROLE_SYSTEM_CHECKBUTTON},
      {ATK_ROLE_RADIO_BUTTON, ROLE_SYSTEM_RADIOBUTTON},
      {ATK_ROLE_PUSH_BUTTON, ROLE_SYSTEM_PUSHBUTTON},
      {ATK_ROLE_TOGGLE_BUTTON, ROLE_SYSTEM_PUSHBUTTON},
      {ATK_ROLE_FILLER, ROLE_SYSTEM_GROUPING},
      {ATK_ROLE_PANEL, ROLE_SYSTEM_GROUPING},
      {ATK_ROLE_ICON, ROLE_SYSTEM_GRAPHIC},
      {ATK_ROLE_IMAGE, ROLE_SYSTEM_GRAPHIC},
      {ATK_ROLE_COMBO_BOX, ROLE_SYSTEM_COMBOBOX},
      {ATK_ROLE_LIST, ROLE_SYSTEM_LIST},
      {ATK_ROLE_LIST_ITEM, ROLE_SYSTEM_LISTITEM},
      {ATK_ROLE_MENU_BAR, ROLE_SYSTEM_MENUBAR},
      {ATK_ROLE_MENU, ROLE_SYSTEM_MENUPOPUP},
      {ATK_ROLE_MENU_ITEM, ROLE_SYSTEM_MENUITEM},
      {ATK_ROLE_CHECK_MENU_ITEM, ROLE_SYSTEM_MENUITEM},
      {ATK_ROLE_RADIO_MENU_ITEM, ROLE_SYSTEM_MENUITEM},
      {ATK_ROLE_SCROLL_BAR, ROLE_SYSTEM_SCROLLBAR},
      {ATK_ROLE_SLIDER, ROLE_SYSTEM_SLIDER},
      {ATK_ROLE_SPIN_BUTTON, ROLE_SYSTEM_SPINBUTTON},
      {ATK_ROLE_PROGRESS_BAR, ROLE_SYSTEM_PROGRESSBAR},
      {ATK_ROLE_PAGE_TAB_LIST, ROLE_SYSTEM_PAGETABLIST},
      {ATK_ROLE_PAGE_TAB, ROLE_SYSTEM_PAGETAB},
      {ATK_ROLE_TABLE, ROLE_SYSTEM_TABLE},
      {ATK_ROLE_TREE_TABLE, ROLE_SYSTEM_OUTLINE},
      {ATK_ROLE_TOOL_BAR, ROLE_SYSTEM_TOOLBAR},
      {ATK_ROLE_STATUSBAR, ROLE_SYSTEM_STATUSBAR},
      {ATK_ROLE_TOOL_TIP, ROLE_SYSTEM_TOOLTIP},
      {ATK_ROLE_SCROLL_PANE, ROLE_SYSTEM_PANE},
      {ATK_ROLE_SPLIT_PANE, ROLE_SYSTEM_PANE},
  };
  const AtkRole role = atk_object_get_role(object);
  for (const Role& known : roles)
    if (known.atk == role)
      return known.msaa;
  return ROLE_SYSTEM_PANE;
}

// Both tests are needed: other objects, labels among them, can implement AtkText too, and their
// text must not be taken for a value.
bool is_text_field(AtkObject* object)
{
  const AtkRole role = atk_object_get_role(object);
  return ATK_IS_TEXT(object) &&
         (role == ATK_ROLE_TEXT || role == ATK_ROLE_ENTRY || role == ATK_ROLE_PASSWORD_TEXT);
}

LONG msaa_state(AtkObject* object)
{
  // Each MSAA state an ATK state gives, where it is there (or, for
  // when_absent, where it is not).
  struct State
  {
    AtkStateType atk;
    LONG msaa;
    // True turns the rule round: the MSAA bit is set when the ATK state is missing.
    bool when_absent;
  };
  // Three rows share STATE_SYSTEM_UNAVAILABLE, so any one of them is enough to set it. ATK's
  // focused state has no row, as focus is asked of the widget further down.
  static const State states[] = {
      {ATK_STATE_SENSITIVE, STATE_SYSTEM_UNAVAILABLE, true},
      {ATK_STATE_ENABLED, STATE_SYSTEM_UNAVAILABLE, true},
      {ATK_STATE_DEFUNCT, STATE_SYSTEM_UNAVAILABLE, false},
      {ATK_STATE_FOCUSABLE, STATE_SYSTEM_FOCUSABLE, false},
      {ATK_STATE_CHECKED, STATE_SYSTEM_CHECKED, false},
      {ATK_STATE_PRESSED, STATE_SYSTEM_PRESSED, false},
      {ATK_STATE_INDETERMINATE, STATE_SYSTEM_MIXED, false},
      {ATK_STATE_VISIBLE, STATE_SYSTEM_INVISIBLE, true},
      {ATK_STATE_DEFAULT, STATE_SYSTEM_DEFAULT, false},
      {ATK_STATE_SELECTABLE, STATE_SYSTEM_SELECTABLE, false},
      {ATK_STATE_SELECTED, STATE_SYSTEM_SELECTED, false},
      {ATK_STATE_BUSY, STATE_SYSTEM_BUSY, false},
  };
  // The set comes with a reference that this function owns; a return added before the unref at the
  // end would leak it.
  AtkStateSet* const set = atk_object_ref_state_set(object);
  if (set == nullptr)
    return STATE_SYSTEM_UNAVAILABLE;
  const auto has = [set](AtkStateType state) { return atk_state_set_contains_state(set, state); };
  LONG state = 0;
  // The two flags must differ for the bit to be set. A checked box that is sensitive, enabled and
  // visible gains only STATE_SYSTEM_CHECKED (0x10) here; if it is not showing, the next test adds
  // STATE_SYSTEM_OFFSCREEN (0x10000), giving 0x10010.
  for (const State& known : states)
    if (has(known.atk) != known.when_absent)
      state |= known.msaa;
  // Those that take two of ATK's, or more than a state.
  if (has(ATK_STATE_VISIBLE) && !has(ATK_STATE_SHOWING))
    state |= STATE_SYSTEM_OFFSCREEN;
  // Collapsed is told only of what can expand; anything else gets neither bit.
  if (has(ATK_STATE_EXPANDABLE))
    state |= has(ATK_STATE_EXPANDED) ? STATE_SYSTEM_EXPANDED : STATE_SYSTEM_COLLAPSED;
  // The toolkit's own focus: gail's misses what moved before it was loaded.
  GtkWidget* const widget = widget_of(object);
  // An object with no widget of its own is never told as focused.
  if (widget != nullptr && gtk_widget_has_focus(widget))
    state |= STATE_SYSTEM_FOCUSED;
  const AtkRole role = atk_object_get_role(object);
  if (role == ATK_ROLE_PASSWORD_TEXT)
    state |= STATE_SYSTEM_PROTECTED;
  // A label is read-only whatever its states; a password field that cannot be edited gets this bit
  // besides the protected one.
  if (role == ATK_ROLE_LABEL || (is_text_field(object) && !has(ATK_STATE_EDITABLE)))
    state |= STATE_SYSTEM_READONLY;
  g_object_unref(set);
  return state;
}
} // namespace msaa
