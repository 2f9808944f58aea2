#!/usr/bin/env python3
"""The Debian package of a build: its file list and control fields, the udev rule, the desktop
entry, the man pages, the user guide, the copyright file and what lintian says.

    package_test.py BUILD_DIR SOURCE_DIR
"""
import glob
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD_DIR, SOURCE_DIR = sys.argv[1], sys.argv[2]
APP = "usr/lib/loom"
PROGRAMS = ["LoomLine", "LoomDesk", "korvsim", "LoomGang", "LoomTrace"]
RULES = os.path.join(SOURCE_DIR, "packaging", "60-loom.rules")
CHECK_RULES = os.path.join(SOURCE_DIR, "scripts", "check-udev-rules")


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def default_library_dirs():
    """The folders the dynamic loader searches without LD_LIBRARY_PATH or RUNPATH."""
    dirs = {"/lib", "/usr/lib", "/lib64", "/usr/lib64", "/usr/local/lib"}
    for line in run("ldconfig", "-v", "-N", "-X").splitlines() if shutil.which("ldconfig") else []:
        if line and not line[0].isspace() and ":" in line:
            dirs.add(line.split(":")[0])
    return {d.rstrip("/") for d in dirs}


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="loom-package-")
        # gzip instead of the release's xz: the test build's programs carry the sanitizers and
        # are large, and the contents are the same (lintian reads no zstd member).
        run("cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
            "-B", cls.tmp, "-D", "CPACK_DEBIAN_COMPRESSION_TYPE=gzip")
        debs = glob.glob(os.path.join(cls.tmp, "*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        cls.tree = os.path.join(cls.tmp, "tree")
        run("dpkg-deb", "-x", cls.deb, cls.tree)
        cls.files = {line.split()[5].lstrip("./").rstrip("/")
                     for line in run("dpkg-deb", "-c", cls.deb).splitlines()}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "loom")
        self.assertRegex(self.field("Version"), r"^\d+\.\d+\.\d+")
        self.assertEqual(self.field("Architecture"), run("dpkg", "--print-architecture").strip())
        self.assertTrue(self.field("Maintainer"))
        self.assertIn("KR", self.field("Description"))
        depends = self.field("Depends")
        # Derived from the programs' shared libraries, not written by hand.
        for library in ["libc6", "libqt6widgets6", "libssl3", "libzip4", "libserialport0"]:
            self.assertIn(library, depends)
        self.assertEqual(self.field("Recommends"), "openocd")

    def test_file_list(self):
        expected = [f"{APP}/{p}" for p in PROGRAMS] + [f"usr/bin/{p}" for p in PROGRAMS] + [
            f"{APP}/chips/kr530/eflash_loader/eflash_loader_cfg.conf",
            f"{APP}/chips/kr530/eflash_loader/eflash_loader_auto.bin",
            f"{APP}/chips/kr310/eflash_loader/eflash_loader_40m.bin",
            f"{APP}/utils/openocd/if_korvsim.cfg",
            f"{APP}/docs/LoomDesk_User_Guide.pdf",
            f"{APP}/standins/jlink/libjlinkarm.so",
            f"{APP}/standins/cklink/links/CK-Link/libCklink.so",
            "usr/lib/udev/rules.d/60-loom.rules",
            "usr/share/applications/loomdesk.desktop",
            "usr/share/icons/hicolor/scalable/apps/loomdesk.svg",
            "usr/share/doc/loom/copyright",
            "usr/share/doc/loom/changelog.Debian.gz",
            "usr/share/doc/loom/README.md",
        ] + [f"usr/share/man/man1/{p}.1.gz" for p in PROGRAMS]
        for path in expected:
            self.assertIn(path, self.files)
        for program in PROGRAMS:
            link = os.path.join(self.tree, "usr/bin", program)
            self.assertEqual(os.readlink(link), f"../lib/loom/{program}")
        # A run's leftovers in the build's bin/ never reach the package.
        for leftover in ["log", "whole_img.pack", "cfg1.toml", "keys.toml", "eflash_loader_cfg.ini",
                         ".keep"]:
            self.assertEqual([f for f in self.files if f.endswith("/" + leftover)], [])

    def test_no_probe_standin_on_the_default_library_path(self):
        search = default_library_dirs()
        libraries = [f for f in self.files if ".so" in os.path.basename(f)]
        self.assertTrue(libraries)
        for library in libraries:
            self.assertNotIn("/" + os.path.dirname(library), search, library)
        self.assertEqual([f for f in self.files if f.startswith("etc/ld.so.conf")], [])

    def test_desktop_entry(self):
        entry = os.path.join(self.tree, "usr/share/applications/loomdesk.desktop")
        run("desktop-file-validate", entry)
        with open(entry, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("Exec=LoomDesk\n", text)
        self.assertIn("Icon=loomdesk\n", text)

    def man_page(self, program):
        with gzip.open(os.path.join(self.tree, f"usr/share/man/man1/{program}.1.gz"), "rt") as f:
            return f.read()

    def test_man_pages_come_from_the_help(self):
        for program, option in [("LoomLine", "--chipname"), ("LoomLine", "--report"),
                                ("LoomLine", "--version"), ("korvsim", "--usb-bridge"),
                                ("LoomGang", "--work-dir"), ("LoomGang", "--product"),
                                ("LoomLine", "--serial-at"), ("LoomTrace", "--json"),
                                ("LoomDesk", "--version")]:
            page = self.man_page(program)
            self.assertIn(f'.TH {program.upper()} "1"', page)
            self.assertIn(option.replace("-", "\\-"), page)

    def test_man_pages_describe_the_program(self):
        for program in PROGRAMS:
            page = self.man_page(program)
            sections = {}
            for part in page.split("\n.SH ")[1:]:
                title, _, body = part.partition("\n")
                sections[title.strip('"')] = body
            for title in ["DESCRIPTION", "EXIT STATUS", "FILES", "EXAMPLES"]:
                self.assertIn(title, sections, program)
            description = sections["DESCRIPTION"]
            self.assertTrue(description.lstrip().startswith(program), (program, description))
            self.assertGreater(len(description.split()), 60, program)
            self.assertNotIn("flash-command", description)
            # help2man's stand-in for a description it could not find
            self.assertNotIn("manual page for", description)

    def test_copyright_is_machine_readable(self):
        with open(os.path.join(self.tree, "usr/share/doc/loom/copyright")) as f:
            paragraphs = [p for p in f.read().split("\n\n") if p.strip()]
        self.assertTrue(paragraphs[0].startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        used, defined = set(), set()
        for paragraph in paragraphs[1:]:
            fields = dict(line.split(": ", 1) for line in paragraph.splitlines()
                          if line and not line.startswith(" "))
            name = fields["License"]
            if "Files" in fields:
                self.assertIn("Copyright", fields, paragraph)
                used.add(name)
            if "Files" not in fields or len(paragraph.splitlines()) > len(fields):
                defined.add(name)  # a stand-alone paragraph, or one with the licence text
        self.assertEqual(used - defined, set())
        self.assertIn("Files: *", "\n".join(paragraphs))

    def test_lintian_finds_no_error(self):
        lintian = shutil.which("lintian")
        self.assertIsNotNone(lintian, "scripts/install-deps installs lintian")
        result = subprocess.run([lintian, "--fail-on", "error", "--tag-display-limit", "0",
                                 self.deb], capture_output=True, text=True)
        errors = [line for line in result.stdout.splitlines() if line.startswith("E: ")]
        self.assertEqual(errors, [], result.stdout + result.stderr)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_user_guide_is_a_pdf_with_the_screenshots(self):
        with open(os.path.join(self.tree, APP, "docs/LoomDesk_User_Guide.pdf"), "rb") as f:
            pdf = f.read()
        self.assertTrue(pdf.startswith(b"%PDF-"))
        self.assertIn(b"/Subtype /Image", pdf)

    def test_udev_rule_is_the_shipped_one_and_sound(self):
        with open(os.path.join(self.tree, "usr/lib/udev/rules.d/60-loom.rules")) as f, \
                open(RULES) as g:
            shipped = f.read()
            self.assertEqual(shipped, g.read())
        self.assertIn('ATTRS{idVendor}=="7a3d", ATTRS{idProduct}=="b210"', shipped)
        verify = shutil.which("udevadm")
        if verify and subprocess.run([verify, "verify", "--help"], capture_output=True).returncode == 0:
            run(verify, "verify", RULES)
        run(sys.executable, CHECK_RULES, RULES)


class UdevRuleCheck(unittest.TestCase):
    """The syntax check used where udevadm has no `verify` must reject what udev rejects."""

    BAD = [
        'BOGUS=="x", MODE="0660"',                                   # unknown key
        'ATTRS=="7a3d", MODE="0660"',                                # attribute missing
        'SUBSYSTEM{x}=="usb", MODE="0660"',                          # attribute not taken
        'SUBSYSTEM="usb", MODE="0660"',                              # assignment to a match key
        'ATTRS{idVendor}=="7a3d", GROUP=="plugdev"',                 # match on an assignment key
        'ATTRS{idVendor}==7a3d, MODE="0660"',                        # value without quotes
        'ATTRS{idVendor}=="7a3d" MODE="0660"',                       # comma missing
        'ATTRS{idVendor}=="7a3d", MODE="0660",',                     # comma at the end
        'ATTRS{idVendor}=="7a3d, MODE="0660"',                       # quote not closed
        'ATTRS{idVendor}=="7a3d", MODE="rw-rw----"',                 # mode not octal
        'ATTRS{idVendor}=="7a3d", MODE+="0660"',                     # operator not taken
        'IMPORT{bogus}=="x", MODE="0660"',                           # unknown attribute
        'ACTION!="add", GOTO="nowhere"',                             # GOTO without LABEL
        'LABEL="end"\nACTION!="add", GOTO="end"',                    # LABEL before its GOTO
        'ATTRS{idVendor}=="7a3d", \\',                               # continuation at the end
    ]
    GOOD = [
        '# comment\n\nACTION!="add|change", GOTO="e"\n'
        'ATTRS{idVendor}=="7a3d", \\\n  ATTRS{idProduct}=="b210", MODE="0660", GROUP="plugdev"\n'
        'ENV{ID_X}="1", TAG+="uaccess", RUN+="/bin/true"\nLABEL="e"\n',
    ]

    def check(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".rules") as f:
            f.write(text)
            f.flush()
            return subprocess.run([sys.executable, CHECK_RULES, f.name], capture_output=True).returncode

    def test_rejects_broken_rules(self):
        for text in self.BAD:
            with self.subTest(rule=text):
                self.assertEqual(self.check(text + "\n"), 1)

    def test_accepts_sound_rules(self):
        for text in self.GOOD:
            self.assertEqual(self.check(text), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
