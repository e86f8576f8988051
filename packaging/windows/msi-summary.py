"""Gives an MSI the summary that its sources, not its build, decide: the
package code and the times of creation and last save, which wixl draws at
random and takes from the clock.

Usage: msi-summary.py MSI PACKAGE_CODE UNIX_TIME
"""

import sys

import gi

gi.require_version("Libmsi", "1.0")
from gi.repository import Libmsi  # noqa: E402

# FILETIME: 100 ns steps since 1601-01-01.
FILETIME_AT_UNIX_EPOCH = 116444736000000000


def main(path, package_code, unix_time):
    database = Libmsi.Database.new(path, Libmsi.DbFlags.TRANSACT, None)
    summary = Libmsi.SummaryInfo.new(database, 3)
    summary.set_string(Libmsi.Property.UUID, "{%s}" % package_code)
    stamp = FILETIME_AT_UNIX_EPOCH + int(unix_time) * 10_000_000
    for time in (Libmsi.Property.CREATED_TM, Libmsi.Property.LASTSAVED_TM):
        summary.set_filetime(time, stamp)
    summary.persist()
    database.commit()


if __name__ == "__main__":
    main(*sys.argv[1:4])
