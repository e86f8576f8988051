"""Gives the settings file's component what wixl cannot write: the
attributes that make Windows Installer install it only where no file
holds its name and never remove it, and the rights it is made with.

Usage: msi-settings-file.py MSI COMPONENT FILE SDDL
"""

import sys

import gi

gi.require_version("Libmsi", "1.0")
from gi.repository import Libmsi  # noqa: E402

# msidbComponentAttributes: never removed, by an uninstall or an upgrade;
# not installed where its key file is already there, so whatever file
# another user put there keeps its bytes and its rights.
PERMANENT = 0x10
NEVER_OVERWRITE = 0x80

# Windows Installer 5's table, which takes SDDL: SIDs rather than the
# account names of LockPermissions, which differ with the language, and a
# protected DACL, which LockPermissions cannot say.
LOCK_TABLE = (
    "CREATE TABLE `MsiLockPermissionsEx` ("
    "`MsiLockPermissionsEx` CHAR(72) NOT NULL, `LockObject` CHAR(72) NOT NULL, "
    "`Table` CHAR(32) NOT NULL, `SDDLText` CHAR(255) NOT NULL, "
    "`Condition` CHAR(255) PRIMARY KEY `MsiLockPermissionsEx`)"
)


def run(database, sql, *values):
    record = None
    if values:
        record = Libmsi.Record.new(len(values))
        for i, value in enumerate(values, 1):
            if isinstance(value, int):
                record.set_int(i, value)
            else:
                record.set_string(i, value)
    query = Libmsi.Query.new(database, sql)
    query.execute(record)
    return query


def main(path, component, file_id, sddl):
    database = Libmsi.Database.new(path, Libmsi.DbFlags.TRANSACT, None)
    query = run(
        database,
        "SELECT `Attributes`, `KeyPath` FROM `Component` WHERE `Component` = ?",
        component,
    )
    row = query.fetch()
    query.close()
    if row is None or row.get_string(2) != file_id:
        sys.exit("%s: no component %s keyed by %s" % (path, component, file_id))
    run(
        database,
        "UPDATE `Component` SET `Attributes` = ? WHERE `Component` = ?",
        row.get_int(1) | PERMANENT | NEVER_OVERWRITE,
        component,
    ).close()
    run(database, LOCK_TABLE).close()
    run(
        database,
        "INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, "
        "`Table`, `SDDLText`) VALUES (?, ?, ?, ?)",
        file_id,
        file_id,
        "File",
        sddl,
    ).close()
    database.commit()


if __name__ == "__main__":
    main(*sys.argv[1:5])
