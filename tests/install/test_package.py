"""The Debian package's round trip on this machine: build it with
scripts/package, check it with lintian, install it with apt as a user
would, run the installed program and find its manual page, remove it, and
see that nothing of it is left.

It changes the system, so it runs only as root, only where rq5term is not
installed already, and one run at a time on the machine.
"""

import fcntl
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

SRC = os.environ.get("RQ5TERM_SRC", os.path.join(os.path.dirname(__file__), "..", ".."))
VERSION = os.environ.get("RQ5TERM_VERSION", "")
LOCK = "/run/lock/rq5term-package-test.lock"
APT = ["-y", "-q", "-o", "DPkg::Lock::Timeout=600"]
ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")


def run(*cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, env=ENV, **kw)


def installed():
    r = run("dpkg-query", "-W", "-f=${Status}", "rq5term")
    return r.returncode == 0 and "installed" in r.stdout.split()


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("apt") and shutil.which("dpkg-query"),
                     "the round trip installs into the system: root and apt needed")
class Package(unittest.TestCase):
    def setUp(self):
        self.lock = open(LOCK, "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.addCleanup(self.lock.close)
        if installed():
            self.skipTest("rq5term is installed on this machine: not removing it")
        self.dir = tempfile.mkdtemp(prefix="rq5pkg.")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_round_trip(self):
        r = run(os.path.join(SRC, "scripts", "package"), os.path.join(self.dir, "build"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        debs = glob.glob(os.path.join(self.dir, "build", "rq5term_*.deb"))
        self.assertEqual(len(debs), 1, r.stdout)
        deb = debs[0]
        self.assertEqual(os.path.basename(deb).split("_")[1], VERSION, "the version is the project's")

        fields = run("dpkg-deb", "-f", deb, "Depends").stdout
        for lib in ("libc6", "libncursesw6", "libstdc++6"):
            self.assertIn(lib, fields, "dependencies from the shared libraries")

        if shutil.which("lintian"):
            r = run("lintian", "--allow-root", deb)
            errors = [l for l in r.stdout.splitlines() if l.startswith("E:")]
            self.assertEqual(errors, [], r.stdout + r.stderr)

        self.addCleanup(lambda: installed() and run("apt-get", "purge", *APT, "rq5term"))
        r = run("apt", "install", *APT, "./" + os.path.basename(deb), cwd=os.path.dirname(deb))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertTrue(installed())

        r = run("rq5term", "--version")
        self.assertEqual((r.returncode, r.stdout), (0, "rq5term %s\n" % VERSION))
        self.assertEqual(shutil.which("rq5term"), "/usr/bin/rq5term")
        r = run("man", "-w", "rq5term")
        self.assertEqual((r.returncode, r.stdout.strip()), (0, "/usr/share/man/man1/rq5term.1.gz"),
                         r.stderr)
        r = run("bash", "-c", ". /usr/share/bash-completion/completions/rq5term && complete -p rq5term")
        self.assertIn("_rq5term", r.stdout, r.stderr)
        self.assertTrue(os.path.exists("/usr/share/doc/rq5term/README.md"))
        for ex in ("uboot-autoboot.lua", "linux-login.lua", "zmodem-fetch.lua", "config"):
            self.assertTrue(os.path.exists("/usr/share/doc/rq5term/examples/" + ex), ex)

        r = run("dpkg-query", "-L", "rq5term")
        files = [f for f in r.stdout.splitlines() if os.path.isfile(f)]
        r = run("apt", "purge", *APT, "rq5term")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertFalse(installed())
        self.assertEqual([f for f in files if os.path.exists(f)], [], "removed cleanly")
        self.assertFalse(os.path.exists("/usr/share/doc/rq5term"))


if __name__ == "__main__":
    unittest.main()
