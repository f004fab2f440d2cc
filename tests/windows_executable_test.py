"""What taunt.exe tells Windows before it runs: the oldest system it needs, what it imports
from the system, how it may be loaded, its icon, its version resource and its manifest.
Reads the PE file itself.

Usage: windows_executable_test.py --version X.Y.Z [unittest options] -- taunt.exe
"""

import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

EXECUTABLE = None
VERSION = None

# Every function the program may import, by DLL: each is in Windows 7 (most since Windows
# 2000 or XP; GetTickCount64, the SRW locks, condition variables and CancelIoEx since
# Vista). A new import has to be checked against Windows 7 and then added here.
WINDOWS_7_FUNCTIONS = {
    "kernel32.dll": {
        "AcquireSRWLockExclusive", "AcquireSRWLockShared", "AddVectoredExceptionHandler",
        "CancelIoEx", "CloseHandle", "CreateEventA", "CreateEventW", "CreateFileW",
        "CreateSemaphoreA", "CreateThread", "DeleteCriticalSection", "DuplicateHandle",
        "EnterCriticalSection", "ExitProcess", "FlushConsoleInputBuffer", "FlushFileBuffers",
        "FormatMessageA", "FormatMessageW", "FreeLibrary", "GetConsoleCP", "GetConsoleMode",
        "GetCPInfo", "GetNamedPipeHandleStateW",
        "GetConsoleOutputCP", "GetConsoleScreenBufferInfo", "GetCurrentProcess",
        "GetCurrentProcessId", "GetCurrentThread", "GetCurrentThreadId",
        "GetFileInformationByHandle", "GetFileType",
        "GetHandleInformation", "GetLastError", "GetModuleHandleA", "GetModuleHandleW",
        "GetNumberOfConsoleInputEvents", "GetProcAddress", "GetProcessAffinityMask",
        "GetStartupInfoA", "GetStdHandle", "GetSystemTimeAsFileTime", "GetThreadContext",
        "GetThreadPriority", "GetTickCount64", "InitializeConditionVariable",
        "InitializeCriticalSection", "InitializeSRWLock", "IsDBCSLeadByteEx",
        "IsDebuggerPresent", "LeaveCriticalSection", "LoadLibraryA", "LoadLibraryW",
        "LocalFree", "MultiByteToWideChar", "OpenProcess", "OutputDebugStringA",
        "PeekConsoleInputW", "QueryPerformanceCounter", "QueryPerformanceFrequency",
        "RaiseException", "ReadConsoleInputW", "ReadConsoleW", "ReadFile",
        "ReleaseSRWLockExclusive", "ReleaseSRWLockShared", "ReleaseSemaphore",
        "RemoveVectoredExceptionHandler", "ResetEvent", "ResumeThread", "SetConsoleCP",
        "SetConsoleCtrlHandler", "SetConsoleMode", "SetConsoleOutputCP", "SetEvent",
        "SetLastError", "SetProcessAffinityMask", "SetThreadContext", "SetThreadPriority",
        "SetUnhandledExceptionFilter", "Sleep", "SleepConditionVariableSRW", "SuspendThread",
        "TerminateProcess", "TlsAlloc", "TlsGetValue", "TlsSetValue",
        "TryEnterCriticalSection", "VirtualProtect", "VirtualQuery",
        "WaitForMultipleObjects", "WaitForSingleObject", "WakeAllConditionVariable",
        "WakeConditionVariable", "WideCharToMultiByte", "WriteConsoleW", "WriteFile",
    },
    # The stack protector's runtime (libssp) seeds its canary from the CryptoAPI, which is
    # in every Windows since 2000.
    "advapi32.dll": {"CryptAcquireContextA", "CryptGenRandom", "CryptReleaseContext"},
    # The C runtime that every Windows since XP ships; all of these are in its 7.0 version.
    "msvcrt.dll": {
        "__getmainargs", "__initenv", "__mb_cur_max", "__p__acmdln", "__p__commode",
        "__p__fmode", "__set_app_type", "__setusermatherr", "_amsg_exit", "_beginthreadex",
        "_cexit", "_close", "_endthreadex", "_errno", "_exit", "_initterm", "_iob", "_onexit",
        "_open", "_read", "_write",
        "_setjmp3", "_strdup", "_ultoa", "abort", "atoi", "calloc", "exit", "fprintf", "fputc",
        "fputs", "free", "fwrite", "iswctype", "localeconv", "longjmp", "malloc", "memchr",
        "memcmp", "memcpy", "memmove", "memset", "printf", "realloc", "setlocale",
        "signal", "strchr", "strcmp", "strcoll", "strerror", "strftime", "strlen", "strncmp",
        "strxfrm", "towlower", "towupper", "vfprintf", "wcscoll", "wcsftime", "wcslen",
        "wcsxfrm",
    },
}

WINDOWS_7_GUID = "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"
IMAGE_SUBSYSTEM_WINDOWS_CUI = 3
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
# DllCharacteristics: loaded at any address, data never executed, and no compatibility
# paths under Remote Desktop. HIGH_ENTROPY_VA (0x20) is for 64-bit programs only.
DYNAMIC_BASE, NX_COMPAT, TERMINAL_SERVER_AWARE = 0x40, 0x100, 0x8000
# Explorer's sizes: small icons, large icons and the medium view.
ICON_SIZES = {16, 32, 48}
COPYRIGHT_HOLDER = "the taunt authors"


class PortableExecutable:
    """The parts of a 32-bit PE file that the tests look at."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        coff = pe + 4
        sections, self.time_date_stamp = self.u16(coff + 2), self.u32(coff + 4)
        optional = coff + 20
        if self.u16(optional) != 0x10B:
            raise ValueError("not a PE32 (32-bit) optional header")
        self.os_version = (self.u16(optional + 40), self.u16(optional + 42))
        self.subsystem_version = (self.u16(optional + 48), self.u16(optional + 50))
        self.subsystem = self.u16(optional + 68)
        self.dll_characteristics = self.u16(optional + 70)
        directories = optional + 96
        self.import_rva = self.u32(directories + 8)
        self.resource_rva = self.u32(directories + 16)
        self.relocations_size = self.u32(directories + 40 + 4)
        table = optional + self.u16(coff + 16)
        self.sections = [struct.unpack_from("<IIII", data, table + 40 * i + 8)
                         for i in range(sections)]

    def u16(self, offset):
        return struct.unpack_from("<H", self.data, offset)[0]

    def u32(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def offset(self, rva):
        for virtual_size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw + rva - address
        raise ValueError(f"address {rva:#x} is in no section")

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imports(self):
        """(DLL, function) pairs; a function imported by ordinal is '#<ordinal>'."""
        pairs = []
        descriptor = self.offset(self.import_rva)
        while True:
            lookup, _, _, name, first_thunk = struct.unpack_from("<IIIII", self.data, descriptor)
            if name == 0:
                return pairs
            dll = self.c_string(name)
            thunk = self.offset(lookup or first_thunk)
            while entry := self.u32(thunk):
                if entry & 0x80000000:
                    pairs.append((dll, f"#{entry & 0xFFFF}"))
                else:
                    pairs.append((dll, self.c_string(entry + 2)))
                thunk += 4
            descriptor += 20

    def resource_ids(self, type_id):
        """The numeric names of the resources of type type_id."""
        if self.resource_rva == 0:
            return []
        root = self.offset(self.resource_rva)
        types = self.directory_entries(root, root)
        if type_id not in types:
            return []
        return sorted(ident for ident in self.directory_entries(root, types[type_id])
                      if not ident & 0x80000000)

    def directory_entries(self, root, directory):
        """A resource directory's entries: {id: offset of what it points to}."""
        count = self.u16(directory + 12) + self.u16(directory + 14)
        entries = {}
        for i in range(count):
            ident, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
            entries[ident] = root + (target & 0x7FFFFFFF)
        return entries

    def resource(self, type_id, name_id):
        """The data of the first language of resource type_id/name_id, or None."""
        if self.resource_rva == 0:
            return None
        root = self.offset(self.resource_rva)
        entry = root
        for wanted in (type_id, name_id, None):
            directory = entry
            count = self.u16(directory + 12) + self.u16(directory + 14)
            for i in range(count):
                ident, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                if wanted is None or ident == wanted:
                    entry = root + (target & 0x7FFFFFFF)
                    break
            else:
                return None
        rva, size = struct.unpack_from("<II", self.data, entry)
        start = self.offset(rva)
        return self.data[start:start + size]


def version_strings(data):
    """The fixed file version and the StringFileInfo values of a VS_VERSIONINFO resource."""

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        value = data[value_at:value_at + value_size]
        children, child = [], (value_at + value_size + 3) & ~3
        while child < at + length:
            children.append(node(child))
            child = (child + children[-1][3] + 3) & ~3
        return key, value, children, length

    key, fixed, children, _ = node(0)
    if key != "VS_VERSION_INFO":
        raise ValueError(f"version resource starts with {key!r}")
    file_version_ms, file_version_ls = struct.unpack_from("<II", fixed, 8)
    numbers = (file_version_ms >> 16, file_version_ms & 0xFFFF,
               file_version_ls >> 16, file_version_ls & 0xFFFF)
    strings = {}
    for block_key, _, tables, _ in children:
        if block_key == "StringFileInfo":
            for _, _, values, _ in tables:
                for name, value, _, _ in values:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    return numbers, strings


class WindowsExecutableTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        with open(EXECUTABLE, "rb") as file:
            cls.pe = PortableExecutable(file.read())

    def test_a_console_program_for_windows_7_and_later(self):
        self.assertEqual(self.pe.subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI)
        self.assertEqual(self.pe.subsystem_version, (6, 1), "subsystem version (major, minor)")
        self.assertEqual(self.pe.os_version, (6, 1), "operating system version (major, minor)")

    def test_imports_only_what_windows_7_has(self):
        imports = self.pe.imports()
        self.assertTrue(imports, "no imports found: the import table was not read")
        unknown = sorted(f"{dll}!{name}" for dll, name in imports
                         if name not in WINDOWS_7_FUNCTIONS.get(dll.lower(), ()))
        self.assertEqual(unknown, [], "imports not known to be in Windows 7")

    def test_loaded_at_any_address_with_data_not_executable(self):
        flags = self.pe.dll_characteristics
        wanted = {"DYNAMIC_BASE": DYNAMIC_BASE, "NX_COMPAT": NX_COMPAT,
                  "TERMINAL_SERVER_AWARE": TERMINAL_SERVER_AWARE}
        missing = sorted(name for name, bit in wanted.items() if not flags & bit)
        self.assertEqual(missing, [], f"DllCharacteristics {flags:#06x} lacks")
        # Without its relocations the loader cannot move it, whatever DYNAMIC_BASE says.
        self.assertGreater(self.pe.relocations_size, 0, "size of the base relocation table")

    def test_icon_for_explorer(self):
        groups = self.pe.resource_ids(RT_GROUP_ICON)
        self.assertTrue(groups, "no icon (RT_GROUP_ICON)")
        # Explorer shows the group with the lowest ID.
        group = self.pe.resource(RT_GROUP_ICON, groups[0])
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((reserved, kind), (0, 1), "GRPICONDIR reserved and type")
        self.assertEqual(len(group), 6 + 14 * count, "GRPICONDIR size for its entry count")
        sizes = set()
        for i in range(count):
            width, height, _, _, _, bits, size, ident = struct.unpack_from(
                "<BBBBHHIH", group, 6 + 14 * i)
            width, height = width or 256, height or 256
            image = self.pe.resource(RT_ICON, ident)
            self.assertIsNotNone(image, f"no RT_ICON {ident} for the {width} pixel entry")
            self.assertEqual(len(image), size, f"size of RT_ICON {ident}")
            if image.startswith(b"\x89PNG"):
                shown = struct.unpack_from(">II", image, 16)
            else:
                header, image_width, image_height, _, image_bits = struct.unpack_from(
                    "<IiiHH", image, 0)
                self.assertEqual((header, image_bits), (40, bits),
                                 f"BITMAPINFOHEADER of RT_ICON {ident}")
                shown = (image_width, image_height // 2)  # the height counts the mask too
            self.assertEqual(shown, (width, height), f"pixels of RT_ICON {ident}")
            sizes.add(width)
        self.assertLessEqual(ICON_SIZES, sizes, "icon sizes")

    def test_no_link_time_in_the_header(self):
        self.assertEqual(self.pe.time_date_stamp, 0, "TimeDateStamp of the COFF header")

    def test_version_resource_holds_the_project_version(self):
        data = self.pe.resource(RT_VERSION, 1)
        self.assertIsNotNone(data, "no VERSIONINFO resource")
        numbers, strings = version_strings(data)
        expected = tuple(int(part) for part in VERSION.split(".")) + (0,) * 4
        self.assertEqual(numbers, expected[:4], "fixed file version")
        wanted = {"FileVersion": VERSION, "ProductVersion": VERSION, "ProductName": "taunt",
                  "OriginalFilename": "taunt.exe", "CompanyName": COPYRIGHT_HOLDER,
                  "LegalCopyright": f"Copyright (c) 2026 {COPYRIGHT_HOLDER}"}
        self.assertEqual({name: strings.get(name) for name in wanted}, wanted)
        self.assertTrue(strings.get("FileDescription"), f"no FileDescription in {strings}")

    def test_manifest_runs_as_invoker_on_windows_7_and_later(self):
        data = self.pe.resource(RT_MANIFEST, 1)
        self.assertIsNotNone(data, "no manifest resource (RT_MANIFEST, 1)")
        assembly = ElementTree.fromstring(data)
        levels = [element.get("level") for element in assembly.iter()
                  if element.tag.endswith("}requestedExecutionLevel")]
        self.assertEqual(levels, ["asInvoker"], "requestedExecutionLevel")
        systems = [element.get("Id") for element in assembly.iter()
                   if element.tag.endswith("}supportedOS")]
        self.assertIn(WINDOWS_7_GUID, systems, "supportedOS of Windows 7")


def main():
    global EXECUTABLE, VERSION
    arguments = sys.argv[1:]
    if "--version" not in arguments or "--" not in arguments:
        sys.exit(__doc__)
    at = arguments.index("--version")
    VERSION = arguments[at + 1]
    del arguments[at:at + 2]
    split = arguments.index("--")
    options, rest = arguments[:split], arguments[split + 1:]
    if len(rest) != 1:
        sys.exit(__doc__)
    EXECUTABLE = rest[0]
    unittest.main(argv=[sys.argv[0]] + options, verbosity=2)


if __name__ == "__main__":
    main()
