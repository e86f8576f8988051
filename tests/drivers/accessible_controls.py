"""The dialog's controls as a screen reader finds them, in the order of the
window: the role (by ATK's name for it) and the name of each. Shared by the
accessibility tests of Linux (AT-SPI) and Windows (MSAA)."""

CONTROLS = [
    ("label", "Largeur"),
    ("text", "Largeur"),
    ("label", "Hauteur"),
    ("text", "Hauteur"),
    ("separator", ""),
    ("check box", "Miroir"),
    ("check box", "Relatif"),
    ("check box", "Scroll"),
    ("check box", "Bouton droit"),
    ("separator", ""),
    ("label", "Ambiance"),
    ("radio button", "Sombre"),
    ("radio button", "Claire"),
    ("radio button", "lumineuse"),
    ("push button", "OK"),
    ("push button", "Annuler"),
]

# What the user can move the keyboard focus to.
FOCUSABLE_ROLES = {"text", "check box", "radio button", "push button"}
