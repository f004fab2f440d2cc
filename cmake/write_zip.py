"""Packs a folder into a ZIP that is the same bytes on every run: the entries sorted, each
with one given time and without extra fields, named from the folder's parent.

Usage: write_zip.py ARCHIVE EPOCH FOLDER
"""

import os
import stat
import sys
import time
import zipfile

DOS_EPOCH = 315532800  # 1980-01-01, the earliest time a ZIP entry can hold


def main():
    archive, epoch, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    parent = os.path.dirname(os.path.abspath(folder))
    date_time = time.gmtime(max(epoch, DOS_EPOCH))[:6]
    paths = sorted(os.path.join(directory, name)
                   for directory, _, names in os.walk(folder) for name in names)
    with zipfile.ZipFile(archive, "w") as output:
        for path in paths:
            entry = zipfile.ZipInfo(os.path.relpath(path, parent).replace(os.sep, "/"), date_time)
            entry.create_system = 3  # Unix, so that the permissions below are read as such
            entry.external_attr = (stat.S_IFREG | stat.S_IMODE(os.stat(path).st_mode)) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as file:
                output.writestr(entry, file.read(), compresslevel=9)


if __name__ == "__main__":
    main()
