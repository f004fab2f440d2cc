"""Packs a folder into a ZIP that is the same bytes on every run: the entries sorted, each
with one given time and no other metadata, named from the folder's parent.

Usage: write_zip.py ARCHIVE EPOCH FOLDER
"""

import os
import stat
import struct
import sys
import time
import zipfile

DOS_EPOCH = 315532800  # 1980-01-01, the earliest time a ZIP entry can hold
EXTENDED_TIMESTAMP = 0x5455  # Info-ZIP's "UT" extra field
MTIME_PRESENT = 1


def extended_timestamp(epoch):
    """The UTC modification time as an extra field. The DOS time beside it has no time zone,
    so unzip tools would shift it by the local offset; this one they take as it is. The
    same bytes serve the local and the central header, which both carry only the mtime."""
    return struct.pack("<HHBI", EXTENDED_TIMESTAMP, 5, MTIME_PRESENT, epoch)


def main():
    archive, epoch, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    parent = os.path.dirname(os.path.abspath(folder))
    epoch = max(epoch, DOS_EPOCH)
    date_time = time.gmtime(epoch)[:6]
    paths = sorted(os.path.join(directory, name)
                   for directory, _, names in os.walk(folder) for name in names)
    with zipfile.ZipFile(archive, "w") as output:
        for path in paths:
            entry = zipfile.ZipInfo(os.path.relpath(path, parent).replace(os.sep, "/"), date_time)
            entry.create_system = 3  # Unix, so that the permissions below are read as such
            entry.external_attr = (stat.S_IFREG | stat.S_IMODE(os.stat(path).st_mode)) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.extra = extended_timestamp(epoch)
            with open(path, "rb") as file:
                output.writestr(entry, file.read(), compresslevel=9)


if __name__ == "__main__":
    main()
