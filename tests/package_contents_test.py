"""What each release archive holds for its users: the files, the README for users in the
platform's line breaks, the licence, and in the ZIP, UTC times on every entry.

Usage: package_contents_test.py --version X.Y.Z --time EPOCH --deb-root DIR [unittest options]
       -- DIST_DIR
(DIR is the Debian package unpacked with dpkg-deb -x; DIST_DIR holds the packages.)
"""

import gzip
import os
import struct
import sys
import tarfile
import unittest
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ARGUMENTS = {}
BYTE_ORDER_MARK = b"\xef\xbb\xbf"
DOS_EPOCH = 315532800
EXTENDED_TIMESTAMP = 0x5455
ET_DYN, PT_INTERP = 3, 3
DEP5_FORMAT = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def source_file(name):
    with open(os.path.join(SOURCE, name), "rb") as file:
        return file.read()


def readme_section(heading):
    """A section of README.md, heading included, as the users' README must carry it."""
    text = source_file("README.md").decode()
    start = text.index(f"\n## {heading}\n") + 1
    end = text.find("\n## ", start)
    return (text[start:] if end == -1 else text[start:end]).strip()


def local_extra_fields(archive, info):
    """The extra field of an entry's local header, which zipfile does not keep."""
    with open(archive, "rb") as file:
        file.seek(info.header_offset)
        header = file.read(30)
        if header[:4] != b"PK\x03\x04":
            raise ValueError(f"no local header for {info.filename}")
        name_length, extra_length = struct.unpack_from("<HH", header, 26)
        file.seek(info.header_offset + 30 + name_length)
        return file.read(extra_length)


def extra_fields(data):
    """{tag: payload} of a ZIP extra field."""
    fields, at = {}, 0
    while at + 4 <= len(data):
        tag, size = struct.unpack_from("<HH", data, at)
        fields[tag] = data[at + 4:at + 4 + size]
        at += 4 + size
    return fields


class UsersReadme:
    """Checks of the users' README in its Linux form (LF line breaks, no byte order mark)."""

    def check_readme(self, text, where):
        self.assertNotIn(b"\r", text, f"CR in {where}")
        self.assertFalse(text.startswith(BYTE_ORDER_MARK), f"byte order mark in {where}")
        decoded = text.decode()
        version = ARGUMENTS["version"]
        self.assertTrue(decoded.startswith(f"# taunt {version}\n"),
                        f"{where} starts with {decoded[:40]!r}")
        for heading in ("Windows hosts", "Exit status"):
            self.assertIn(readme_section(heading), decoded, f"README.md's {heading} in {where}")
        self.assertIn(source_file("LICENSE").decode().strip(), decoded, f"licence in {where}")
        # The developers' README stays out: its build and test sections are not here.
        for heading in ("## Build and run", "## Test", "## Fuzzing", "## Performance"):
            self.assertNotIn(heading, decoded, f"developer section in {where}")


class TarballTest(UsersReadme, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        # The binary archive, not the sources beside it.
        names = [name for name in os.listdir(ARGUMENTS["dist"])
                 if name.endswith(".tar.gz") and "-Linux-" in name]
        if len(names) != 1:
            raise AssertionError(f"expected one Linux .tar.gz, found {names}")
        cls.archive = tarfile.open(os.path.join(ARGUMENTS["dist"], names[0]))
        cls.top = names[0][:-len(".tar.gz")]

    def read(self, name):
        return self.archive.extractfile(f"{self.top}/{name}").read()

    def test_holds_the_static_program_its_manual_readme_and_licence(self):
        files = sorted(entry.name for entry in self.archive if entry.isfile())
        expected = [f"{self.top}/{name}" for name in (
            "bin/taunt", "share/doc/taunt/LICENSE", "share/doc/taunt/README.txt",
            "share/man/man6/taunt.6.gz")]
        self.assertEqual(files, expected)

    def test_licence_and_readme(self):
        self.assertEqual(self.read("share/doc/taunt/LICENSE"), source_file("LICENSE"))
        self.check_readme(self.read("share/doc/taunt/README.txt"), "the .tar.gz's README.txt")

    def test_program_is_a_static_pie(self):
        program = self.read("bin/taunt")
        self.assertEqual(program[:5], b"\x7fELF\x02", "a 64-bit ELF file")
        elf_type, = struct.unpack_from("<H", program, 16)
        self.assertEqual(elf_type, ET_DYN, "ELF type (3: position-independent)")
        table, = struct.unpack_from("<Q", program, 0x20)
        size, count = struct.unpack_from("<HH", program, 0x36)
        kinds = [struct.unpack_from("<I", program, table + i * size)[0] for i in range(count)]
        self.assertNotIn(PT_INTERP, kinds, "a program interpreter: linked dynamically")


class ZipTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        names = [name for name in os.listdir(ARGUMENTS["dist"]) if name.endswith(".zip")]
        if len(names) != 1:
            raise AssertionError(f"expected one .zip, found {names}")
        cls.path = os.path.join(ARGUMENTS["dist"], names[0])
        cls.archive = zipfile.ZipFile(cls.path)
        cls.top = names[0][:-len(".zip")]

    def test_holds_the_program_readme_and_licence(self):
        self.assertEqual(sorted(self.archive.namelist()),
                         [f"{self.top}/{name}" for name in ("LICENSE", "README.txt", "taunt.exe")])

    def test_readme_for_windows(self):
        text = self.archive.read(f"{self.top}/README.txt")
        self.assertTrue(text.startswith(BYTE_ORDER_MARK), f"starts with {text[:8]!r}")
        body = text[len(BYTE_ORDER_MARK):]
        self.assertNotIn(b"\n", body.replace(b"\r\n", b""), "a bare LF")
        self.assertNotIn(b"\r", body.replace(b"\r\n", b""), "a bare CR")
        # The same text as the Linux packages carry.
        with open(os.path.join(ARGUMENTS["deb_root"], "usr/share/doc/taunt/README.txt"),
                  "rb") as file:
            self.assertEqual(body.replace(b"\r\n", b"\n"), file.read())

    def test_licence(self):
        self.assertEqual(self.archive.read(f"{self.top}/LICENSE"), source_file("LICENSE"))

    def test_entries_carry_the_release_time_in_utc(self):
        epoch = max(ARGUMENTS["time"], DOS_EPOCH)
        for info in self.archive.infolist():
            for where, data in (("central", info.extra),
                                ("local", local_extra_fields(self.path, info))):
                field = extra_fields(data).get(EXTENDED_TIMESTAMP)
                self.assertIsNotNone(field, f"no extended timestamp in the {where} header "
                                     f"of {info.filename}")
                flags, mtime = struct.unpack_from("<BI", field)
                self.assertTrue(flags & 1, f"no mtime flag in {info.filename} ({where})")
                self.assertEqual(mtime, epoch, f"mtime of {info.filename} ({where})")


class DebianPackageTest(UsersReadme, unittest.TestCase):

    def doc(self, name):
        with open(os.path.join(ARGUMENTS["deb_root"], "usr/share/doc/taunt", name), "rb") as file:
            return file.read()

    def test_readme(self):
        self.check_readme(self.doc("README.txt"), "the .deb's README.txt")

    def test_machine_readable_copyright(self):
        text = self.doc("copyright").decode()
        paragraphs = text.strip().split("\n\n")
        self.assertEqual(paragraphs[0].splitlines()[0], DEP5_FORMAT)
        self.assertIn("Files: *\nCopyright: 2026 the taunt authors\nLicense: Expat",
                      paragraphs[1])
        licence = paragraphs[2].splitlines()
        self.assertEqual(licence[0], "License: Expat")
        body = "\n".join("" if line == " ." else line[1:] for line in licence[1:])
        permission = source_file("LICENSE").decode()
        permission = permission[permission.index("Permission is hereby granted"):].strip()
        self.assertEqual(body, permission, "the licence text in the copyright file")

    def test_changelog(self):
        changelog = gzip.decompress(self.doc("changelog.gz")).decode()
        self.assertTrue(changelog.startswith(f"taunt ({ARGUMENTS['version']}) "), changelog)


def main():
    arguments = sys.argv[1:]
    if "--" not in arguments:
        sys.exit(__doc__)
    split = arguments.index("--")
    options, rest = arguments[:split], arguments[split + 1:]
    for name in ("--version", "--time", "--deb-root"):
        if name not in options:
            sys.exit(__doc__)
        at = options.index(name)
        ARGUMENTS[name[2:].replace("-", "_")] = options[at + 1]
        del options[at:at + 2]
    ARGUMENTS["time"] = int(ARGUMENTS["time"])
    if len(rest) != 1:
        sys.exit(__doc__)
    ARGUMENTS["dist"] = rest[0]
    unittest.main(argv=[sys.argv[0]] + options, verbosity=2)


if __name__ == "__main__":
    main()
