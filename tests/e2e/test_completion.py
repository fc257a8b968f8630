"""The bash completion as a table: words typed against the words offered,
in an interactive bash with completion/rq5term loaded, over a profile file
and a directory of its own."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
COMPLETION = os.path.join(SRC, "completion", "rq5term")

# the words as bash hands them to a completion: "=" a word of its own
# (COMP_WORDBREAKS), the word under the cursor last
DRIVER = r'''
. "$1"
words=()
for w in $2; do
    while [[ $w == *=* ]]; do
        [[ -n ${w%%=*} ]] && words+=("${w%%=*}")
        words+=("=")
        w=${w#*=}
    done
    [[ -n $w ]] && words+=("$w")
done
[[ $2 == *" " ]] && words+=("")
COMP_WORDS=("${words[@]}")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$2
COMP_POINT=${#2}
_rq5term
printf '%s\n' "${COMPREPLY[@]}"
'''

CASES = [
    # profile names: as the DEVICE, after -n and --profile; [default] not
    ("rq5term r", ["rfc2217:", "router", "rpi"]),
    ("rq5term -n ", ["acm", "router", "rpi"]),
    ("rq5term --profile a", ["acm"]),
    ("rq5term --config other -n ", ["lab"]),
    # relative device paths
    ("rq5term ./dev", ["./dev1", "./devs"]),
    ("rq5term ./devs/", ["./devs/ttyX"]),
    ("rq5term -b 9600 ../w/dev1", ["../w/dev1"]),
    # --timestamp= values; a word after a plain --timestamp is the DEVICE
    ("rq5term --timestamp=", ["on", "off", "time", "iso", "delta"]),
    ("rq5term --timestamp=i", ["iso"]),
    ("rq5term --timestamp ./d", ["./dev1", "./devs"]),
    # each map after a comma, the ones given not again
    ("rq5term --imap ", ["crlf", "crcrlf", "igncr", "lfcr", "lfcrlf", "ignlf", "bsdel", "delbs"]),
    ("rq5term --imap crlf,", ["crlf,crcrlf", "crlf,igncr", "crlf,lfcr", "crlf,lfcrlf", "crlf,ignlf",
                              "crlf,bsdel", "crlf,delbs"]),
    ("rq5term --imap crlf,ig", ["crlf,igncr", "crlf,ignlf"]),
    ("rq5term --omap=bsdel,igncr,l", ["bsdel,igncr,lfcr", "bsdel,igncr,lfcrlf"]),
    # the options themselves
    ("rq5term --pro", ["--profile", "--profiles"]),
    ("rq5term --no-d", ["--no-dtr", "--no-dcd"]),
    ("rq5term --qu", ["--quiet"]),
]


class Completion(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rq5comp.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.makedirs(os.path.join(self.dir, "xdg", "rq5term"))
        shutil.copy(os.path.join(SRC, "examples", "config"), os.path.join(self.dir, "xdg", "rq5term", "config"))
        self.work = os.path.join(self.dir, "w")
        os.makedirs(os.path.join(self.work, "devs"))
        for f in ("dev1", "devs/ttyX", "other"):
            open(os.path.join(self.work, f), "w").close()
        with open(os.path.join(self.work, "other"), "w") as f:
            f.write("[lab]\nbaud = 300\n")

    def offered(self, line):
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.dir, "xdg"), HOME=self.dir)
        r = subprocess.run(["bash", "--norc", "--noprofile", "-ic", DRIVER, "bash", COMPLETION, line],
                           cwd=self.work, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        return [w for w in r.stdout.splitlines() if w]

    def test_words_typed_against_words_offered(self):
        for line, want in CASES:
            with self.subTest(line=line):
                self.assertEqual(sorted(self.offered(line)), sorted(want))


if __name__ == "__main__":
    unittest.main()
