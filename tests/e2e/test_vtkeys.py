"""Keys in VT mode in the real binary: each key as tmux's send-keys types it
against the bytes xterm sends for it (TERM=xterm-256color), read at the far
end; Alt with a command prefix; Esc typed by hand; the far end's bracketed
paste and mouse reports through the host terminal; xterm's Alt setting.

Where tmux sends another form than xterm (Home and End as ESC[1~ and ESC[4~),
the far end still gets xterm's."""

import os
import pty
import select
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402

# tmux key name, what xterm sends for the key.
KEYS = [
    ("PPage", b"\x1b[5~"), ("NPage", b"\x1b[6~"), ("C-PPage", b"\x1b[5;5~"), ("M-NPage", b"\x1b[6;3~"),
    ("Up", b"\x1b[A"), ("Down", b"\x1b[B"), ("S-Up", b"\x1b[1;2A"), ("C-Left", b"\x1b[1;5D"),
    ("M-Right", b"\x1b[1;3C"), ("C-S-Down", b"\x1b[1;6B"), ("C-M-Left", b"\x1b[1;7D"),
    ("Home", b"\x1b[H"), ("End", b"\x1b[F"), ("C-Home", b"\x1b[1;5H"), ("S-End", b"\x1b[1;2F"),
    ("IC", b"\x1b[2~"), ("DC", b"\x1b[3~"), ("S-DC", b"\x1b[3;2~"), ("C-IC", b"\x1b[2;5~"),
    ("F1", b"\x1bOP"), ("F4", b"\x1bOS"), ("S-F1", b"\x1b[1;2P"), ("C-F4", b"\x1b[1;5S"),
    ("F5", b"\x1b[15~"), ("S-F5", b"\x1b[15;2~"), ("M-F9", b"\x1b[20;3~"), ("F12", b"\x1b[24~"),
    ("C-F12", b"\x1b[24;5~"), ("BTab", b"\x1b[Z"), ("C-Space", b"\x00"), ("C-@", b"\x00"),
    ("BSpace", b"\x7f"), ("Enter", b"\r"), ("Escape", b"\x1b"), ("M-3", b"\x1b3"),
]


class VtKeys(unittest.TestCase):
    def rig(self, args=(), term="xterm-256color", title=None):
        """The program in VT mode, its title closed; `title`: a text the
        title window must show first."""
        r = rq5e2e.Rig(args=["--emulation", "vt"] + list(args), term=term)
        self.addCleanup(r.close)
        if title:
            r.see(title, "the title window's line")
        r.started()
        r.pair.drain()
        return r

    def sent(self, r, *names, literal=None):
        """What the far end gets for the keys, up to a "|" typed after them."""
        r.tmux("send-keys", "-t", "rq5", *names)
        if literal:
            r.type(literal)
        r.type("|")
        got = rq5e2e.wait_for(lambda: (lambda b: b if b.endswith(b"|") else None)(r.pair.received()),
                              what="the keys at the far end (have %r)" % r.pair.got)
        r.pair.drain()
        return got[:-1]

    def flag(self, r, name):
        return r.tmux("display-message", "-p", "-t", "rq5", "#{%s}" % name).strip()

    def altw_and_end(self, r, offflag, onflag):
        """Alt-W gives the host its mode back (tmux's offflag 0) and takes it
        again (onflag 1); the end gives it back."""
        r.keys("M-w")
        rq5e2e.wait_for(lambda: self.flag(r, offflag) == "0", what="%s 0 in ANSI mode" % offflag)
        r.keys("M-w")
        rq5e2e.wait_for(lambda: self.flag(r, onflag) == "1", what="%s 1 in VT mode again" % onflag)
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)
        self.assertEqual(self.flag(r, offflag), "0")
    def test_keys_as_xterm_sends_them(self):
        r = self.rig()
        for name, want in KEYS:
            with self.subTest(key=name):
                self.assertEqual(self.sent(r, name), want)
        # A burst: the keys in one send-keys, as a typist's run.
        names = [k for k, _ in KEYS if k != "Escape"]
        self.assertEqual(self.sent(r, *names), b"".join(v for k, v in KEYS if k != "Escape"))

    def test_alt_with_a_prefix(self):
        r = self.rig(["--prefix", "^T"], title="^T and a letter are commands")
        for name, want in (("M-b", b"\x1bb"), ("M-f", b"\x1bf"), ("M-.", b"\x1b."), ("M-B", b"\x1bB"),
                           ("M-x", b"\x1bx"), ("M-h", b"\x1bh")):
            with self.subTest(key=name):
                self.assertEqual(self.sent(r, name), want)
        r.keys("C-t", "m")   # the prefix's Alt-M: the modem lines window
        r.see("DTR on", "the modem lines window")
        r.keys("Escape")
        r.gone("DTR on")
        r.keys("C-t", "x")
        self.assertEqual(r.exitstatus(), 0)

    def test_without_a_prefix_alt_letters_are_commands(self):
        r = self.rig(title="Alt-letters are commands; --prefix KEY passes them on")
        r.keys("M-m")
        r.see("DTR on", "the modem lines window")
        r.keys("Escape")
        r.gone("DTR on")
        self.assertEqual(r.pair.received(), b"")

    def test_help_names_the_keys_of_vt_mode(self):
        # PgUp in the help window of VT mode is no transfer: the window
        # closes and nothing goes out; PgUp after it is the far end's
        r = self.rig()
        r.keys("M-h")
        rows = r.see("PgUp:  Page Up (far end)", "the help of VT mode")
        self.assertNotIn("RQ5 ", "\n".join(rows))
        r.keys("PPage")
        r.gone("Help RQ5TERM")
        self.assertEqual(self.sent(r, "PPage"), b"\x1b[5~")
        self.assertNotIn("Transfer Param", r.text())   # the RQ5 upload's prompt

    def test_esc_then_a_letter_quickly(self):
        r = self.rig()
        # vim: Esc, then j 10 ms later. Both go to the far end; no DTR switch.
        r.tmux("send-keys", "-t", "rq5", "Escape")
        time.sleep(0.01)
        r.tmux("send-keys", "-t", "rq5", "j")
        self.assertEqual(r.pair.expect(b"\x1bj"), b"\x1bj")
        r.tmux("send-keys", "-t", "rq5", "Escape")
        time.sleep(0.01)
        r.tmux("send-keys", "-t", "rq5", "x")   # not the end
        self.assertEqual(r.pair.expect(b"\x1bx"), b"\x1bx")
        r.keys("M-m")
        r.see("DTR on", "DTR still on")
        self.assertIsNone(r.pair.proc.poll())

    def test_paste_and_mouse_when_the_far_end_asks(self):
        r = self.rig()
        self.assertEqual(self.flag(r, "mouse_any_flag"), "0")
        r.pair.write(b"\x1b[?1000h\x1b[?1006h\x1b[?2004h")
        rq5e2e.wait_for(lambda: self.flag(r, "mouse_standard_flag") == "1" and self.flag(r, "mouse_sgr_flag") == "1",
                        what="mouse reports asked of tmux")
        r.tmux("set-buffer", "-b", "p", "hello\nworld")
        r.tmux("paste-buffer", "-p", "-b", "p", "-t", "rq5")
        self.assertEqual(r.pair.expect(b"\x1b[200~hello\rworld\x1b[201~"), b"\x1b[200~hello\rworld\x1b[201~")
        # A click as the host terminal reports it; the VT screen begins at
        # the host's first row. One on the status row is not the far end's.
        r.raw(b"\x1b[<0;10;5M\x1b[<0;10;5m\x1b[<0;3;25M\x1b[<0;3;25m\x1b[<64;1;2M")
        want = b"\x1b[<0;10;5M\x1b[<0;10;5m\x1b[<64;1;2M"
        self.assertEqual(r.pair.expect(want), want)
        # The far end leaves the SGR form: the old form from then on.
        r.pair.write(b"\x1b[?1006l")
        time.sleep(0.2)   # no flag of tmux shows it: rq5term keeps the SGR form with the host
        r.raw(b"\x1b[<2;10;5M")
        self.assertEqual(r.pair.expect(b"\x1b[M\"*%"), b"\x1b[M\"*%")
        # Off when the far end turns them off.
        r.pair.write(b"\x1b[?1000l\x1b[?2004l")
        rq5e2e.wait_for(lambda: self.flag(r, "mouse_any_flag") == "0", what="mouse reports off in tmux")
        r.tmux("paste-buffer", "-p", "-b", "p", "-t", "rq5")
        self.assertEqual(r.pair.expect(b"hello\rworld"), b"hello\rworld")
        # On again; Alt-W turns them off and back on, the end turns them off.
        r.pair.write(b"\x1b[?1002h")
        rq5e2e.wait_for(lambda: self.flag(r, "mouse_button_flag") == "1", what="drags asked of tmux")
        self.altw_and_end(r, "mouse_any_flag", "mouse_button_flag")

    def test_rxvt_keys_go_as_xterm_sends_them(self):
        # the host terminal is rxvt (its bytes typed into the pane as they are)
        keys = [(b"\x1b[a", b"\x1b[1;2A"), (b"\x1bOd", b"\x1b[1;5D"), (b"\x1b[7~", b"\x1b[H"),
                (b"\x1b[8~", b"\x1b[F"), (b"\x1b[2^", b"\x1b[2;5~"), (b"\x1b[3$", b"\x1b[3;2~"),
                (b"\x1b[7@", b"\x1b[1;6H"), (b"\x1b[11~", b"\x1bOP"), (b"\x1b[11^", b"\x1b[1;5P"),
                (b"\x1b[15^", b"\x1b[15;5~"), (b"\x1b\x1b[A", b"\x1b[1;3A"), (b"\x1b\x1b[6~", b"\x1b[6;3~")]
        r = self.rig(term="rxvt-unicode")
        for raw, want in keys:
            with self.subTest(key=raw):
                r.raw(raw)
                self.assertEqual(self.sent(r), want)
        r.raw(b"".join(k for k, _ in keys))
        self.assertEqual(self.sent(r), b"".join(w for _, w in keys))

    def test_mouse_forms(self):
        # what the host terminal reports (always SGR) in the form the far end
        # asked for, on a screen wider than the old form reaches
        r = rq5e2e.Rig(args=["--emulation", "vt"], term="xterm-256color", cols=120)
        self.addCleanup(r.close)
        r.started()
        r.pair.drain()
        cases = [
            (b"\x1b[?1005h", b"\x1b[<0;110;5M\x1b[<0;110;5m", b"\x1b[M \xc2\x8e%\x1b[M#\xc2\x8e%"),
            (b"\x1b[?1015h", b"\x1b[<2;110;5M\x1b[<2;110;5m", b"\x1b[34;110;5M\x1b[35;110;5M"),
            (b"\x1b[?1006l", b"\x1b[<0;3;4M", b"\x1b[32;3;4M"),   # not the form in use: no change
            (b"\x1b[?1015l", b"\x1b[<0;3;4M\x1b[<0;110;4M", b"\x1b[M #$\x1b[M \x8e$"),   # the old form
            (b"\x1b[?1006h", b"\x1b[<0;110;5M", b"\x1b[<0;110;5M"),
        ]
        r.pair.write(b"\x1b[?1000h")
        rq5e2e.wait_for(lambda: self.flag(r, "mouse_standard_flag") == "1", what="mouse reports asked of tmux")
        for mode, report, want in cases:
            with self.subTest(mode=mode):
                r.pair.write(mode + b"\x1b[6n")   # the cursor report says the modes are in
                r.pair.expect(b"\x1b[1;1R")
                r.raw(report)
                self.assertEqual(self.sent(r), want)

    def test_keypad_in_application_mode(self):
        # tmux sends the keypad's own forms only in application mode, which
        # rq5term asks of it while the far end has it; in normal mode the
        # keypad's keys are the characters tmux sends (LF for Enter)
        pad = [("KP1", b"\x1bOq", b"1"), ("KP0", b"\x1bOp", b"0"), ("KP.", b"\x1bOn", b"."),
               ("KP/", b"\x1bOo", b"/"), ("KP*", b"\x1bOj", b"*"), ("KP-", b"\x1bOm", b"-"),
               ("KP+", b"\x1bOk", b"+"), ("KPEnter", b"\x1bOM", b"\n"), ("1", b"1", b"1")]
        r = self.rig()
        self.assertEqual(self.flag(r, "keypad_flag"), "0")
        for mode, flag, col in ((b"\x1b=", "1", 1), (b"\x1b>", "0", 2), (b"\x1b=", "1", 1)):
            r.pair.write(mode)
            rq5e2e.wait_for(lambda: self.flag(r, "keypad_flag") == flag, what="the keypad flag %s" % flag)
            for name, *want in pad:
                with self.subTest(key=name, mode=mode):
                    self.assertEqual(self.sent(r, name), want[col - 1])
            self.assertEqual(self.sent(r, *(k for k, *_ in pad)), b"".join(w[col - 1] for _, *w in pad))
        self.altw_and_end(r, "keypad_flag", "keypad_flag")

    def test_a_shell_and_a_crash_give_the_modes_back(self):
        r = self.rig()
        r.pair.write(b"\x1b[?1003h\x1b[?1006h\x1b=")
        rq5e2e.wait_for(lambda: self.flag(r, "mouse_all_flag") == "1", what="every move asked of tmux")
        rq5e2e.wait_for(lambda: self.flag(r, "keypad_flag") == "1", what="the keypad in application mode")
        r.keys("M-o")
        rq5e2e.wait_for(lambda: self.flag(r, "mouse_any_flag") == "0", what="off around the shell")
        r.type("exit\r")
        rq5e2e.wait_for(lambda: self.flag(r, "mouse_all_flag") == "1", what="on again after it")
        r.signal(signal.SIGSEGV)
        self.assertEqual(r.exitstatus(), 128 + signal.SIGSEGV)
        self.assertEqual(self.flag(r, "mouse_any_flag"), "0")
        self.assertEqual(self.flag(r, "keypad_flag"), "0")

    def test_paste_into_a_window(self):
        r = self.rig()
        r.pair.write(b"\x1b[?2004h")
        r.keys("M-y")   # change directory: a window with an input line
        r.see("irectory", "the directory window")
        time.sleep(0.2)
        r.tmux("set-buffer", "-b", "p", "/tmp")
        r.tmux("paste-buffer", "-p", "-b", "p", "-t", "rq5")
        r.see("/tmp", "the paste on the window's line")
        r.keys("Escape")
        self.assertEqual(r.pair.received(), b"")


class XtermAlt(unittest.TestCase):
    """In a terminal that names itself xterm, Alt is asked to send ESC and its
    setting given back at the end; in others nothing is asked."""

    def run_in_pty(self, term):
        pid, fd = pty.fork()
        if pid == 0:
            os.environ.update(TERM=term, LANG="C.UTF-8", RQ5TERM_COM1="", RQ5TERM_COM2="", RQ5TERM_COM3="",
                              RQ5TERM_COM4="")
            os.execv(rq5e2e.BIN, [rq5e2e.BIN])
        out = b""
        try:
            import fcntl
            import struct
            import termios
            fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            sent = False
            end = time.monotonic() + rq5e2e.TIMEOUT
            while time.monotonic() < end:
                if select.select([fd], [], [], 0.1)[0]:
                    try:
                        chunk = os.read(fd, 65536)
                    except OSError:
                        break
                    if not chunk:
                        break
                    out += chunk
                if not sent and b"Alt-H" in out:
                    os.write(fd, b" ")
                    time.sleep(0.3)
                    os.write(fd, b"\x1bx")
                    sent = True
            _, status = os.waitpid(pid, 0)
            self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        finally:
            os.close(fd)
        return out

    def test_xterm_gets_meta_sends_escape_and_it_back(self):
        out = self.run_in_pty("xterm-256color")
        self.assertIn(b"\x1b[?1036s\x1b[?1036h", out)
        self.assertTrue(out.index(b"\x1b[?1036r") > out.index(b"\x1b[?1036h"))
        out = self.run_in_pty("screen")
        self.assertNotIn(b"1036", out)


if __name__ == "__main__":
    unittest.main()
