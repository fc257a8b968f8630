"""cmake --install into a scratch prefix: the files land where a user and
man(1) look for them, and the installed manual page and bash completion
name every option and setting that the installed program's --help prints,
so that the three cannot drift apart.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("RQ5TERM_BUILD", "build")
CMAKE = os.environ.get("RQ5TERM_CMAKE", "cmake")
VERSION = os.environ.get("RQ5TERM_VERSION", "")

# An option as --help writes it: "--baud", "-b", "/L"; not a part of a word
# such as "xterm-256color" or "8-bit".
OPTION = re.compile(r"(?<![\w/-])(--[a-z][a-z0-9-]*|-[A-Za-z](?![\w-])|/L\b)")
SETTING = re.compile(r"\bRQ5TERM_[A-Z0-9_]+")


def plain(roff):
    """The words of a manual page's source without the escapes around them."""
    t = re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", roff)
    t = t.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")
    return t


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="rq5inst.")
        r = subprocess.run([CMAKE, "--install", BUILD, "--prefix", cls.prefix],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + r.stdout + r.stderr)
        r = subprocess.run([os.path.join(cls.prefix, "bin", "rq5term"), "--help"],
                           capture_output=True, text=True, env=dict(os.environ, RQ5TERM_COM1="loop"))
        cls.help = r.stdout
        cls.helpstatus = r.returncode

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, True)

    def path(self, *p):
        return os.path.join(self.prefix, *p)

    def test_layout(self):
        for p in ("bin/rq5term", "share/man/man1/rq5term.1",
                  "share/bash-completion/completions/rq5term", "share/doc/rq5term/README.md",
                  "share/doc/rq5term/examples/uboot-autoboot.lua", "share/doc/rq5term/examples/linux-login.lua",
                  "share/doc/rq5term/examples/zmodem-fetch.lua", "share/doc/rq5term/examples/config"):
            self.assertTrue(os.path.isfile(self.path(p)), p)
        self.assertTrue(os.access(self.path("bin/rq5term"), os.X_OK))
        r = subprocess.run([self.path("bin/rq5term"), "--version"], capture_output=True, text=True)
        self.assertEqual(r.stdout, "rq5term %s\n" % VERSION)
        with open(self.path("share/man/man1/rq5term.1")) as f:
            th = [l for l in f if l.startswith(".TH ")]
        self.assertEqual(len(th), 1)
        self.assertIn('"rq5term %s"' % VERSION, th[0], "the manual page has the project's version")
        if shutil.which("man"):
            r = subprocess.run(["man", "-w", "rq5term"], capture_output=True, text=True,
                               env=dict(os.environ, MANPATH=self.path("share/man")))
            self.assertEqual(r.stdout.strip(), self.path("share/man/man1/rq5term.1"), r.stderr)

    def test_the_build_trees_manual_page(self):
        # made from man/rq5term.1.in: no placeholder left, and man -l reads it
        page = os.path.join(BUILD, "man", "rq5term.1")
        with open(page) as f:
            self.assertNotIn("@", f.read().split("\n.SH NAME")[0])
        if shutil.which("man"):
            r = subprocess.run(["man", "-l", page], capture_output=True, text=True,
                               env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("rq5term %s" % VERSION, r.stdout)
            self.assertIn("FILES", r.stdout)
            self.assertNotIn("PROJECT_VERSION", r.stdout)

    def test_every_option_of_help_is_documented(self):
        self.assertEqual(self.helpstatus, 0)
        options = sorted(set(OPTION.findall(self.help)))
        settings = sorted(set(SETTING.findall(self.help)))
        self.assertIn("--help", options)
        self.assertIn("RQ5TERM_COM1", settings)
        with open(self.path("share/man/man1/rq5term.1")) as f:
            man = plain(f.read())
        manwords = set(OPTION.findall(man)) | set(SETTING.findall(man))
        self.assertEqual([o for o in options + settings if o not in manwords], [],
                         "named by --help, missing in the manual page")
        with open(self.path("share/bash-completion/completions/rq5term")) as f:
            completion = set(OPTION.findall(f.read()))
        self.assertEqual([o for o in options if o.startswith("--") and o not in completion], [],
                         "named by --help, missing in the bash completion")


if __name__ == "__main__":
    unittest.main()
