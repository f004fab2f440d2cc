"""What each release archive holds for its users: the files, the README for users and the
licence as plain text that Notepad shows without word wrap (the platform's line breaks, lines
of at most 78 characters, no Markdown), and in the ZIP, UTC times on every entry.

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
# The machine in each Linux archive's name (as uname -m says it), and its ELF e_machine.
ELF_MACHINES = {"x86_64": 62, "aarch64": 183}
DEP5_FORMAT = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
# The widest line a user's text may have: Notepad without word wrap, in an 80-column window.
TEXT_WIDTH = 78
# The sections of doc/ that the users' README carries, and where each has its source.
USER_SECTIONS = {"Windows hosts": "doc/windows-hosts.md", "Exit status": "doc/behaviour.md"}


def source_file(name):
    with open(os.path.join(SOURCE, name), "rb") as file:
        return file.read()


def user_section(heading):
    """A "## " section of its file in doc/ as the users' README must carry it: the heading in
    capitals, a backtick as a double quotation mark."""
    text = source_file(USER_SECTIONS[heading]).decode()
    start = text.index(f"\n## {heading}\n") + len(f"\n## {heading}\n")
    end = text.find("\n## ", start)
    body = (text[start:] if end == -1 else text[start:end]).strip().replace("`", '"')
    return f"{heading.upper()}\n\n{body}"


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


class UsersText:
    """Checks of a text for users: its line breaks and the width of its lines."""

    def check_text(self, data, where, crlf=False):
        """data: the file's bytes, with CR LF line breaks after a UTF-8 byte order mark when crlf
        is true (Windows), else LF alone. Returns the text with LF line breaks."""
        if crlf:
            self.assertTrue(data.startswith(BYTE_ORDER_MARK) or data.isascii(),
                            f"{where}: UTF-8 without a byte order mark, starts {data[:8]!r}")
            data = data.removeprefix(BYTE_ORDER_MARK)
            self.assertTrue(data.endswith(b"\r\n"), f"{where}: the last line has no CR LF")
            rest = data.replace(b"\r\n", b"")
            self.assertNotIn(b"\n", rest, f"{where}: a bare LF")
            self.assertNotIn(b"\r", rest, f"{where}: a bare CR")
            data = data.replace(b"\r\n", b"\n")
        else:
            self.assertFalse(data.startswith(BYTE_ORDER_MARK), f"{where}: a byte order mark")
            self.assertNotIn(b"\r", data, f"{where}: a CR")
            self.assertTrue(data.endswith(b"\n"), f"{where}: the last line has no LF")
        text = data.decode()
        wide = [(number, len(line)) for number, line in enumerate(text.split("\n"), 1)
                if len(line) > TEXT_WIDTH]
        self.assertEqual(wide, [], f"{where}: (line, characters) wider than {TEXT_WIDTH}")
        return text

    def check_readme(self, data, where, crlf=False):
        text = self.check_text(data, where, crlf)
        version = ARGUMENTS["version"]
        self.assertTrue(text.startswith(f"taunt {version}\n"), f"{where} starts {text[:40]!r}")
        for heading in USER_SECTIONS:
            self.assertIn(user_section(heading), text, f"{heading} in {where}")
        self.assertIn(source_file("LICENSE").decode().strip(), text, f"licence in {where}")
        # Plain text: no Markdown heading, table row or code mark, which Notepad shows as is.
        # This also keeps the developers' documents out, whose sections are all headed.
        markdown = [line for line in text.split("\n") if line.startswith(("#", "|"))]
        self.assertEqual(markdown, [], f"Markdown headings or table rows in {where}")
        self.assertNotIn("`", text, f"a backtick in {where}")
        return text


class TarballTest(UsersText, unittest.TestCase):
    """Each portable Linux archive, for the machine its name says."""

    @classmethod
    def setUpClass(cls):
        # The binary archives, not the sources beside them.
        names = sorted(name for name in os.listdir(ARGUMENTS["dist"])
                       if name.endswith(".tar.gz") and "-Linux-" in name)
        machines = [name[:-len(".tar.gz")].rsplit("-", 1)[1] for name in names]
        if machines != sorted(ELF_MACHINES):
            raise AssertionError(f"expected a Linux .tar.gz for each of {sorted(ELF_MACHINES)}, "
                                 f"found {names}")
        cls.archives = {machine: (tarfile.open(os.path.join(ARGUMENTS["dist"], name)),
                                  name[:-len(".tar.gz")]) for machine, name in zip(machines, names)}

    @staticmethod
    def read(archive, top, name):
        return archive.extractfile(f"{top}/{name}").read()

    def test_holds_the_static_program_its_manual_readme_and_licence(self):
        for machine, (archive, top) in self.archives.items():
            with self.subTest(machine=machine):
                files = sorted(entry.name for entry in archive if entry.isfile())
                expected = [f"{top}/{name}" for name in (
                    "bin/taunt", "share/doc/taunt/LICENSE", "share/doc/taunt/README.txt",
                    "share/man/man6/taunt.6.gz")]
                self.assertEqual(files, expected)

    def test_licence_and_readme(self):
        for machine, (archive, top) in self.archives.items():
            with self.subTest(machine=machine):
                licence = self.read(archive, top, "share/doc/taunt/LICENSE")
                self.check_text(licence, "the .tar.gz's LICENSE")
                self.assertEqual(licence, source_file("LICENSE"))
                self.check_readme(self.read(archive, top, "share/doc/taunt/README.txt"),
                                  "the .tar.gz's README.txt")

    def test_program_is_a_static_pie_for_its_machine(self):
        for machine, (archive, top) in self.archives.items():
            with self.subTest(machine=machine):
                program = self.read(archive, top, "bin/taunt")
                self.assertEqual(program[:5], b"\x7fELF\x02", "a 64-bit ELF file")
                elf_type, elf_machine = struct.unpack_from("<HH", program, 16)
                self.assertEqual(elf_type, ET_DYN, "ELF type (3: position-independent)")
                self.assertEqual(elf_machine, ELF_MACHINES[machine], "ELF machine")
                table, = struct.unpack_from("<Q", program, 0x20)
                size, count = struct.unpack_from("<HH", program, 0x36)
                kinds = [struct.unpack_from("<I", program, table + i * size)[0]
                         for i in range(count)]
                self.assertNotIn(PT_INTERP, kinds, "a program interpreter: linked dynamically")


class ZipTest(UsersText, unittest.TestCase):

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
        data = self.archive.read(f"{self.top}/README.txt")
        self.assertTrue(data.startswith(BYTE_ORDER_MARK), f"starts with {data[:8]!r}")
        text = self.check_readme(data, "the ZIP's README.txt", crlf=True)
        # The same text as the Linux packages carry.
        with open(os.path.join(ARGUMENTS["deb_root"], "usr/share/doc/taunt/README.txt"),
                  "rb") as file:
            self.assertEqual(text.encode(), file.read())

    def test_licence(self):
        licence = self.archive.read(f"{self.top}/LICENSE")
        text = self.check_text(licence, "the ZIP's LICENSE", crlf=True)
        self.assertEqual(text.encode(), source_file("LICENSE"))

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


class DebianPackageTest(UsersText, unittest.TestCase):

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
