"""What the Windows program ships, read without running it: the program's
and its helper's resources (icon, version information, manifest) and
subsystem, exactly the DLLs they need, GTK's MS-Windows theme, the licence
texts (the program's own too), the list of sources and the patches it
names; and the zip holds the same files. Both installers' settings file:
the rights they make it with, and the MSI's component that makes it only
where none is and keeps it.

Every program file we build carries the release's version, which an
inventory reads from the program as the MSI tells it. The installer
carries version information too, and every program file
keeps the protections Windows gives those that ask: ASLR, high-entropy
ASLR and DEP, and the relocations ASLR needs, the installer's too. Beside
the installers, the source bundle: the upstream tarballs of every library
of the stack, the patches, the script that built them, and Debian's whole
source packages of the DLLs Debian built (the compiler's runtime with the
GCC source it is built from, zlib).

Usage: windows_package_test.py STAGE_DIR ZIP INSTALLER (PROJECT_VERSION in the environment;
the MSI and the source bundle beside the zip, and the NSIS script cpack left beside the
installer)
"""

import hashlib
import os
import re
import subprocess
import struct
import sys
import tarfile
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

from desktop_integration_test import assert_one_app_icon, read_res

STAGE = ZIP = INSTALLER = MSI = BUNDLE = None
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXE = "bin/mirtavelonquis-reglage.exe"
HELPER = "bin/mirtavelonquis-reglage-save.exe"
RT_VERSION, RT_MANIFEST = 16, 24
ENGINE = "lib/gtk-2.0/2.10.0/engines/libwimp.dll"
# GTK's accessibility module, which the program loads itself.
GAIL = "lib/gtk-2.0/modules/libgail.dll"
# Where Wine keeps its builds of Windows' own DLLs.
SYSTEM_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
LGPL_LIBRARIES = (
    "glib2.0",
    "gtk+2.0",
    "pango1.0",
    "gdk-pixbuf",
    "at-spi2-core",
    "cairo",
    "fribidi",
    "gettext",
    "libsigc++-2.0",
    "glibmm2.4",
    "cairomm",
    "pangomm",
    "atkmm1.6",
    "gtkmm2.4",
)


def objdump(path):
    return subprocess.run(
        ("x86_64-w64-mingw32-objdump", "-p", path), check=True, capture_output=True, text=True
    ).stdout


def imports(path):
    return re.findall(r"DLL Name: (\S+)", objdump(path))


def files(top):
    return {
        os.path.relpath(os.path.join(folder, name), top)
        for folder, _, names in os.walk(top)
        for name in names
    }


def resources(path):
    with tempfile.TemporaryDirectory() as tmp:
        res = os.path.join(tmp, "program.res")
        subprocess.run(
            ("x86_64-w64-mingw32-windres", "-J", "coff", "-O", "res", path, res), check=True
        )
        with open(res, "rb") as f:
            return read_res(f.read())


def assert_relocatable(test, path):
    """Relocations that Windows can apply: a table in the .reloc section,
    which the directory points at, and no flag saying there is none."""
    dump = objdump(path)
    test.assertNotIn("relocations stripped", dump)
    test.assertRegex(dump, r"Base Relocation Directory \[\.reloc\]")
    test.assertRegex(
        dump, r"(?m)^\s*reloc\s+\d+\s+offset\s+[0-9a-f]+ \[[0-9a-f]+\] (DIR64|HIGHLOW)$"
    )


def version_block(data, at=0):
    """One block of a VS_VERSIONINFO tree: (key, value, children), and its end."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end : key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6 : key_end].decode("utf-16-le")
    at = (key_end + 2 + 3) & ~3
    if is_text:
        value = data[at : min(at + 2 * value_length, end)].decode("utf-16-le").rstrip("\0")
        at += 2 * value_length
    else:
        value = data[at : at + value_length]
        at += value_length
    children = []
    at = (at + 3) & ~3
    while at < end:
        child, at = version_block(data, at)
        children.append(child)
        at = (at + 3) & ~3
    return (key, value, children), end


def version_info(entries):
    """The fixed file and product versions and the strings of each table."""
    blocks = [e for e in entries if e[0] == RT_VERSION]
    assert [b[1] for b in blocks] == [1], "not one VS_VERSION_INFO"
    (key, fixed, children), _ = version_block(blocks[0][2])
    assert key == "VS_VERSION_INFO", key
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    assert signature == 0xFEEF04BD, hex(signature)
    file_type = struct.unpack_from("<I", fixed, 36)[0]
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    tables = {
        table: {name: value for name, value, _ in strings}
        for key, _, kids in children
        if key == "StringFileInfo"
        for table, _, strings in kids
    }
    return split(file_ms, file_ls), split(product_ms, product_ls), file_type, tables


def manifest(entries):
    found = [e for e in entries if e[0] == RT_MANIFEST]
    assert [m[1] for m in found] == [1], "not one manifest for CreateProcess"
    return ElementTree.fromstring(found[0][2])


ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


class Program(unittest.TestCase):
    # Each program file, the name it ships as, and the rights it asks for.
    FILES = {EXE: "asInvoker", HELPER: "requireAdministrator"}

    def test_gui_subsystem_and_icon_resource(self):
        for path in self.FILES:
            with self.subTest(path):
                self.assertRegex(objdump(os.path.join(STAGE, path)), r"Subsystem\s+00000002")
                assert_one_app_icon(self, resources(os.path.join(STAGE, path)))

    def test_version_information(self):
        version = tuple(int(n) for n in os.environ["PROJECT_VERSION"].split(".")) + (0,)
        for path in self.FILES:
            with self.subTest(path):
                file_version, product_version, file_type, tables = version_info(
                    resources(os.path.join(STAGE, path))
                )
                self.assertEqual((file_version, product_version), (version[:4], version[:4]))
                self.assertEqual(file_type, 1)  # VFT_APP
                self.assertEqual(list(tables), ["040c04b0"])  # French, Unicode
                strings = tables["040c04b0"]
                with open(os.path.join(os.path.dirname(__file__), "..", "..", "LICENSE")) as f:
                    copyright_line = [
                        l for l in f.read().splitlines() if l.startswith("Copyright ")
                    ][0]
                self.assertEqual(strings["FileDescription"], "Reglage de Mirtavelonquis")
                self.assertEqual(strings["ProductName"], "Reglage de Mirtavelonquis")
                self.assertEqual(strings["FileVersion"], os.environ["PROJECT_VERSION"])
                self.assertEqual(strings["ProductVersion"], os.environ["PROJECT_VERSION"])
                self.assertEqual(strings["LegalCopyright"], copyright_line)
                self.assertEqual(strings["OriginalFilename"], os.path.basename(path))

    def test_manifest(self):
        for path, level in self.FILES.items():
            with self.subTest(path):
                root = manifest(resources(os.path.join(STAGE, path)))
                self.assertEqual(
                    [e.get("level") for e in root.iter(ASM_V3 + "requestedExecutionLevel")], [level]
                )
                self.assertEqual(
                    [e.get("uiAccess") for e in root.iter(ASM_V3 + "requestedExecutionLevel")],
                    ["false"],
                )
                self.assertEqual(
                    [e.get("Id") for e in root.iter(COMPATIBILITY + "supportedOS")],
                    [WINDOWS_10_AND_11],
                )
                # GTK+ 2 does not scale: Windows does, for a program that says so.
                settings = {
                    e.tag.split("}")[1]: (e.tag.split("}")[0][1:], e.text)
                    for e in root.iter()
                    if e.tag.endswith(("}dpiAware", "}dpiAwareness"))
                }
                self.assertEqual(
                    settings,
                    {
                        "dpiAware": (
                            "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
                            "false",
                        ),
                        "dpiAwareness": (
                            "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                            "unaware",
                        ),
                    },
                )

    def test_the_helper_needs_no_dll_but_windows_own(self):
        system = {n.lower() for n in os.listdir(SYSTEM_DLLS)}
        for name in imports(os.path.join(STAGE, HELPER)):
            self.assertIn(name.lower(), system)


def built_elsewhere():
    """The names (lower case) of the program files that come built: the
    stack's and Debian's mingw-w64 runtime."""
    names = set()
    for top in (
        os.environ["MIRTAVELONQUIS_WINDOWS_STACK"],
        "/usr/x86_64-w64-mingw32",
        "/usr/lib/gcc/x86_64-w64-mingw32",
    ):
        for _, _, found in os.walk(top):
            names.update(n.lower() for n in found if n.lower().endswith((".exe", ".dll")))
    return names


def release_version(path):
    """The release's version as a program file's resource tells it, both
    its fixed and its string fields agreeing, or an AssertionError."""
    file_version, product_version, _, tables = version_info(resources(path))
    assert file_version == product_version, (file_version, product_version)
    assert file_version[3] == 0, file_version
    dotted = "%d.%d.%d" % file_version[:3]
    for strings in tables.values():
        assert (strings["FileVersion"], strings["ProductVersion"]) == (dotted, dotted), strings
    return dotted


class Versions(unittest.TestCase):
    def test_every_program_file_we_build_carries_the_release(self):
        # Ours is whatever ships that is not built elsewhere, so that a new
        # program is checked without being named here. The stack's DLLs
        # carry their own versions, where their build gives them one.
        elsewhere = built_elsewhere()
        ours = [
            p
            for p in files(STAGE)
            if p.endswith((".exe", ".dll")) and os.path.basename(p).lower() not in elsewhere
        ]
        self.assertLessEqual({EXE, HELPER}, set(ours))
        for path in ours:
            with self.subTest(path):
                self.assertEqual(
                    release_version(os.path.join(STAGE, path)), os.environ["PROJECT_VERSION"]
                )

    def test_an_inventory_reads_the_msis_version_from_the_program(self):
        (product_version,) = [
            r["Value"] for r in msi_table(MSI, "Property") if r["Property"] == "ProductVersion"
        ]
        self.assertEqual(release_version(os.path.join(STAGE, EXE)), product_version)


class Protections(unittest.TestCase):
    # IMAGE_DLLCHARACTERISTICS_: HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT.
    WANTED = {"high-entropy ASLR": 0x20, "ASLR": 0x40, "DEP": 0x100}

    def test_every_program_file_keeps_aslr_and_dep(self):
        binaries = [p for p in files(STAGE) if p.endswith((".exe", ".dll"))]
        self.assertGreater(len(binaries), 20)
        for path in binaries + [INSTALLER]:
            with self.subTest(path):
                flags = int(
                    re.search(
                        r"DllCharacteristics\s+([0-9a-fA-F]+)", objdump(os.path.join(STAGE, path))
                    ).group(1),
                    16,
                )
                for name, bit in self.WANTED.items():
                    self.assertTrue(flags & bit, "no " + name)

    def test_every_program_file_keeps_its_relocations(self):
        # Without them the ASLR flag does nothing: Windows loads the file
        # at its preferred address.
        for path in [p for p in files(STAGE) if p.endswith((".exe", ".dll"))]:
            with self.subTest(path):
                self.assertNotIn("relocations stripped", objdump(os.path.join(STAGE, path)))

    def test_the_installer_keeps_its_relocations(self):
        # The stack's NSIS stub; its Uninstall.exe is checked once
        # installed (installers_test.py).
        assert_relocatable(self, INSTALLER)

    def test_the_installer_says_what_it_installs(self):
        _, product_version, _, tables = version_info(resources(INSTALLER))
        version = tuple(int(n) for n in os.environ["PROJECT_VERSION"].split(".")) + (0,)
        self.assertEqual(product_version, version)
        strings = list(tables.values())[0]
        self.assertEqual(strings["ProductName"], "Reglage de Mirtavelonquis")
        self.assertEqual(strings["ProductVersion"], os.environ["PROJECT_VERSION"])
        self.assertEqual(strings["CompanyName"], "The mirtavelonquis-reglage developers")


class Runtime(unittest.TestCase):
    def test_exactly_the_dlls_it_needs(self):
        shipped = {
            n.lower(): n
            for n in os.listdir(os.path.join(STAGE, "bin"))
            if n.lower().endswith(".dll")
        }
        system = {n.lower() for n in os.listdir(SYSTEM_DLLS)}
        needed, queue = set(), [os.path.join(STAGE, path) for path in (EXE, HELPER, ENGINE, GAIL)]
        while queue:
            for name in imports(queue.pop()):
                name = name.lower()
                if name in shipped:
                    if name not in needed:
                        needed.add(name)
                        queue.append(os.path.join(STAGE, "bin", shipped[name]))
                else:
                    self.assertIn(name, system, "imported but neither shipped nor Windows'")
        self.assertEqual(set(shipped), needed, "shipped but never imported")

    def test_the_windows_theme_is_selected(self):
        with open(os.path.join(STAGE, "etc/gtk-2.0/gtkrc")) as f:
            self.assertRegex(f.read(), r'(?m)^gtk-theme-name = "MS-Windows"$')
        with open(os.path.join(STAGE, "share/themes/MS-Windows/gtk-2.0/gtkrc")) as f:
            self.assertIn('engine "wimp"', f.read())
        self.assertTrue(os.path.isfile(os.path.join(STAGE, ENGINE)))

    def test_nothing_else_ships(self):
        tops = {path.split(os.sep)[0] for path in files(STAGE)}
        self.assertEqual(tops, {"bin", "etc", "lib", "share", "licenses", "patches", "sources.txt"})
        self.assertEqual(
            {p for p in files(STAGE) if p.startswith("bin" + os.sep) and not p.endswith(".dll")},
            {EXE, HELPER},
        )

    def test_licences_and_sources(self):
        with open(os.path.join(STAGE, "sources.txt")) as f:
            sources = f.read()
        licences = os.path.join(STAGE, "licenses")
        for package in LGPL_LIBRARIES:
            with self.subTest(package):
                self.assertRegex(
                    sources, r"(?m)^%s \S+ \(Debian \S+\)(, patched: \S+)*$" % re.escape(package)
                )
                texts = ""
                for name in os.listdir(os.path.join(licences, package)):
                    with open(os.path.join(licences, package, name), errors="replace") as f:
                        texts += f.read()
                self.assertRegex(texts, r"GNU (LESSER|LIBRARY) GENERAL PUBLIC LICENSE")
        # A folder a package, beside the whole licence texts.
        folders = {n for n in os.listdir(licences) if os.path.isdir(os.path.join(licences, n))}
        for package in folders - {"mirtavelonquis-reglage"}:
            self.assertIn(package, sources)

    def test_the_licences_the_libraries_name_are_there_whole(self):
        # The libraries name the LGPL 2.1 and the runtime the GPL 3 with
        # its exception, by name only.
        licences = os.path.join(STAGE, "licenses")
        for name in ("LGPL-2.1", "GPL-3"):
            with self.subTest(name):
                with open(os.path.join(licences, name), "rb") as shipped, open(
                    os.path.join("/usr/share/common-licenses", name), "rb"
                ) as f:
                    self.assertEqual(shipped.read(), f.read())
        with open(os.path.join(licences, "GCC-RUNTIME-LIBRARY-EXCEPTION")) as f:
            exception = f.read()
        self.assertTrue(exception.startswith("GCC RUNTIME LIBRARY EXCEPTION\n\nVersion 3.1,"))
        self.assertIn("0. Definitions.", exception)
        self.assertTrue(exception.endswith("requirements of the license of GCC.\n"))

    def test_the_programs_own_licence(self):
        with open(os.path.join(SOURCE, "LICENSE"), "rb") as f:
            licence = f.read()
        self.assertIn(b"Permission is hereby granted", licence)
        with open(os.path.join(STAGE, "licenses/mirtavelonquis-reglage/LICENSE"), "rb") as f:
            self.assertEqual(f.read(), licence)

    def test_every_patch_of_the_stack_is_named_and_shipped(self):
        # The stack's build applies each patch in its package's function.
        with open(os.path.join(SOURCE, "scripts/build-windows-stack")) as f:
            script = f.read()
        applied = {}
        for function, body in re.findall(r"(?ms)^build_(\S+)\(\) \{$(.*?)^\}$", script):
            for patch in re.findall(r"\$patches/(\S+\.patch)", body):
                applied[patch] = function
        patches = sorted(os.listdir(os.path.join(SOURCE, "scripts/windows-stack")))
        self.assertEqual(sorted(applied), patches)
        self.assertEqual(sorted(os.listdir(os.path.join(STAGE, "patches"))), patches)
        with open(os.path.join(STAGE, "sources.txt")) as f:
            lines = {line.split()[0]: line for line in f.read().splitlines() if line}
        for patch, package in applied.items():
            with self.subTest(patch):
                with open(os.path.join(SOURCE, "scripts/windows-stack", patch), "rb") as f, open(
                    os.path.join(STAGE, "patches", patch), "rb"
                ) as shipped:
                    self.assertEqual(shipped.read(), f.read())
                self.assertIn(", patched: patches/" + patch, lines[package])
        for package, line in lines.items():
            for patch in re.findall(r"patched: patches/(\S+)", line):
                self.assertEqual(applied.get(patch.rstrip(",")), package)


def msi_table(msi, table):
    """One table of the MSI as rows of {column: value}."""
    text = subprocess.run(
        ("msiinfo", "export", msi, table), check=True, capture_output=True, text=True
    ).stdout
    lines = text.replace("\r", "").split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def dacl(sddl):
    """An SDDL string as (owner, protected, {SID: rights}), each ACE an
    allowing one that nothing inherits."""
    m = re.fullmatch(r"O:(\w+)D:(P?)((?:\([^()]*\))+)", sddl)
    assert m, sddl
    rights = {}
    for ace in re.findall(r"\(([^()]*)\)", m.group(3)):
        kind, flags, mask, _, _, sid = ace.split(";")
        assert (kind, flags) == ("A", ""), ace
        rights[sid] = mask
    return m.group(1), m.group(2) == "P", rights


class SettingsFile(unittest.TestCase):
    """Both installers make the settings file where there is none (their
    runs under Wine show that): with the administrator's rights, and the
    MSI never over a file that is there, never removing it."""

    # Owned by Administrators; Administrators and SYSTEM full control,
    # Users read; nothing from ProgramData's own rights.
    RIGHTS = ("BA", True, {"BA": "FA", "SY": "FA", "BU": "FR"})
    # msidbComponentAttributes: 64-bit, Permanent, NeverOverwrite.
    ATTRIBUTES = 0x100 | 0x10 | 0x80

    def msi_settings_file(self):
        (row,) = [
            r
            for r in msi_table(MSI, "File")
            if r["FileName"].split("|")[-1] == "Mirtavelonquis.ini"
        ]
        return row

    def test_both_installers_give_the_administrators_rights(self):
        with open(
            os.path.join(
                os.path.dirname(INSTALLER), "_CPack_Packages", "win64", "NSIS", "project.nsi"
            )
        ) as f:
            (nsis,) = re.findall(r'(?m)^!define SETTINGS_SDDL "([^"]*)"$', f.read())
        file_id = self.msi_settings_file()["File"]
        msi = [
            r["SDDLText"]
            for r in msi_table(MSI, "MsiLockPermissionsEx")
            if (r["LockObject"], r["Table"]) == (file_id, "File")
        ]
        self.assertEqual(len(msi), 1, msi)
        for installer, sddl in {"NSIS": nsis, "MSI": msi[0]}.items():
            with self.subTest(installer):
                self.assertEqual(dacl(sddl), self.RIGHTS)

    def test_the_msi_makes_it_only_where_none_is_and_keeps_it(self):
        settings = self.msi_settings_file()
        (component,) = [
            r for r in msi_table(MSI, "Component") if r["Component"] == settings["Component_"]
        ]
        self.assertEqual(component["Directory_"], "CommonAppDataFolder")
        self.assertEqual(component["KeyPath"], settings["File"])
        self.assertEqual(int(component["Attributes"]), self.ATTRIBUTES)
        self.assertIn(
            component["Component"], [r["Component_"] for r in msi_table(MSI, "FeatureComponents")]
        )
        # Windows Installer refuses an object locked by both tables.
        tables = subprocess.run(
            ("msiinfo", "tables", MSI), check=True, capture_output=True, text=True
        ).stdout.split()
        self.assertNotIn("LockPermissions", tables)


class SourceBundle(unittest.TestCase):
    """What the licences ask to be given with the libraries, beside the
    installers."""

    @classmethod
    def setUpClass(cls):
        top = os.path.basename(BUNDLE)[: -len(".tar")] + "/"
        with tarfile.open(BUNDLE) as bundle:
            members = bundle.getmembers()
            cls.names = {m.name for m in members if m.isfile()}
            cls.files = {
                m.name[len(top) :]: bundle.extractfile(m).read()
                for m in members
                if m.isfile() and m.name.startswith(top)
            }
        cls.top = top

    def test_everything_sits_in_one_folder(self):
        self.assertEqual({n for n in self.names if not n.startswith(self.top)}, set())
        self.assertIn("README.txt", self.files)

    def test_every_package_of_the_stack_has_its_upstream_tarball(self):
        with open(os.path.join(STAGE, "sources.txt")) as f:
            stack = re.findall(r"(?m)^(\S+) (\S+) \(Debian \S+\)", f.read())
        self.assertTrue(set(LGPL_LIBRARIES) <= {package for package, _ in stack})
        upstream = {n for n in self.files if n.startswith("upstream/")}
        wanted = set()
        for package, version in stack:
            with self.subTest(package):
                (found,) = [
                    n
                    for n in upstream
                    if re.fullmatch(
                        r"upstream/%s_%s\.orig\.tar\.(gz|xz|bz2)"
                        % (re.escape(package), re.escape(version)),
                        n,
                    )
                ]
                wanted.add(found)
                with tempfile.NamedTemporaryFile() as tarball:
                    tarball.write(self.files[found])
                    tarball.flush()
                    with tarfile.open(tarball.name) as t:
                        self.assertTrue(t.next().name.split("/")[0])
        self.assertEqual(upstream, wanted)

    def test_every_change_and_the_build_are_there_as_in_the_tree(self):
        for name in ["scripts/build-windows-stack"] + [
            "scripts/windows-stack/" + p
            for p in os.listdir(os.path.join(SOURCE, "scripts/windows-stack"))
        ]:
            with self.subTest(name):
                with open(os.path.join(SOURCE, name), "rb") as f:
                    self.assertEqual(self.files.get(name), f.read())
        self.assertEqual(
            {n for n in self.files if n.startswith("scripts/")},
            {"scripts/build-windows-stack"}
            | {
                "scripts/windows-stack/" + p
                for p in os.listdir(os.path.join(SOURCE, "scripts/windows-stack"))
            },
        )

    def test_the_dlls_debian_built_come_with_their_whole_source_packages(self):
        # Asked of dpkg here, not read from the list: each shipped DLL the
        # stack did not build, the Debian packages holding one of that name,
        # their source packages and what their Built-Using names.
        stack = os.path.join(os.environ["MIRTAVELONQUIS_WINDOWS_STACK"], "bin")
        stack_dlls = {n.lower() for n in os.listdir(stack)}
        debian_dlls, wanted, built_from = set(), set(), set()
        for name in os.listdir(os.path.join(STAGE, "bin")):
            if not name.lower().endswith(".dll") or name.lower() in stack_dlls:
                continue
            held = subprocess.run(
                ("dpkg-query", "-S", "*/x86_64-w64-mingw32/*/" + name),
                check=True,
                capture_output=True,
                text=True,
            ).stdout
            debian_dlls.add(name)
            for owner in set(re.findall(r"(?m)^([^:,\s]+)(?::\S+)?: ", held)):
                source, version, built_using = subprocess.run(
                    (
                        "dpkg-query",
                        "-W",
                        "-f=${source:Package}\n${source:Version}\n${Built-Using}",
                        owner,
                    ),
                    check=True,
                    capture_output=True,
                    text=True,
                ).stdout.split("\n")
                wanted.add((source, version))
                built_from |= set(re.findall(r"([^\s,]+) \(= ([^)]+)\)", built_using))
        # The compiler's runtime, and the GCC source it is built from.
        self.assertTrue({"libgcc_s_seh-1.dll", "libstdc++-6.dll"} <= debian_dlls)
        self.assertIn("gcc-mingw-w64", {s for s, _ in wanted})
        self.assertTrue(any(s.startswith("gcc-") for s, _ in built_from - wanted))
        wanted |= built_from
        listed = self.files["sources.txt"].decode()
        expected = set()
        for source, version in sorted(wanted):
            with self.subTest(source):
                self.assertRegex(listed, r"(?m)^%s %s \(" % (re.escape(source), re.escape(version)))
                dsc = "debian/%s_%s.dsc" % (source, version.split(":")[-1])
                self.assertIn(dsc.encode(), self.files["README.txt"])
                # Every file the .dsc names, whole: dpkg-source -x needs
                # them all and checks these sums.
                (sums,) = re.findall(
                    r"(?ms)^Checksums-Sha256:\n((?: .*\n)+)", self.files[dsc].decode()
                )
                expected.add(dsc)
                for digest, size, name in re.findall(r"(?m)^ (\w{64}) (\d+) (\S+)$", sums):
                    data = self.files.get("debian/" + name, b"")
                    self.assertEqual(len(data), int(size), name)
                    self.assertEqual(hashlib.sha256(data).hexdigest(), digest, name)
                    expected.add("debian/" + name)
        self.assertEqual({n for n in self.files if n.startswith("debian/")}, expected)

    def test_the_list_and_the_licences_are_those_shipped(self):
        with open(os.path.join(STAGE, "sources.txt"), "rb") as f:
            self.assertEqual(self.files["sources.txt"], f.read())
        licences = {n: d for n, d in self.files.items() if n.startswith("licenses/")}
        self.assertEqual(set(licences), {p for p in files(STAGE) if p.startswith("licenses/")})
        for name, data in licences.items():
            with open(os.path.join(STAGE, name), "rb") as f:
                self.assertEqual(data, f.read(), name)


class Zip(unittest.TestCase):
    def test_the_zip_holds_what_was_staged(self):
        with zipfile.ZipFile(ZIP) as z:
            names = {n for n in z.namelist() if not n.endswith("/")}
        top = os.path.basename(ZIP)[: -len(".zip")] + "/"
        self.assertEqual({n[len(top) :] for n in names if n.startswith(top)}, files(STAGE))
        self.assertEqual({n for n in names if not n.startswith(top)}, set())


if __name__ == "__main__":
    STAGE, ZIP, INSTALLER = sys.argv[1:4]
    MSI = ZIP[: -len(".zip")] + ".msi"
    BUNDLE = ZIP[: -len(".zip")] + "-source.tar"
    unittest.main(argv=sys.argv[:1], verbosity=2)
