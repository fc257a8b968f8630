// keydec.h - host terminal input as BIOS keystrokes, and the CP437 glyphs.
//
// The decoder is pure: it takes the bytes a terminal sent and gives back
// keystrokes (scan code * 256 + character code) and the number of bytes it
// used. What it did not use is the start of a sequence that needs more
// input; the caller hands those bytes in again, in front of the next ones.
//
// What comes out:
//   ASCII and control bytes    their code (DEL 7Fh is Backspace, 8 with scan
//                              14; BS is Ctrl-H, 8 with scan 35; NUL is
//                              Ctrl-@, scan 3 with character 0)
//   UTF-8                      the CP437 code of a character 80h-FFh of the
//                              code page; any other character as pc_keyuni
//                              plus its code point (overlong forms dropped)
//   Alt with a letter or digit the PC scan code with character 0 (Alt-X is
//                              scan 45), sent as ESC + key or with the meta bit;
//                              a capital adds pc_keyshift
//   F1-F12, cursor block,      their PC scan codes with character 0, from the
//   Ins, Del, Shift-Tab        CSI and SS3 forms of xterm, tmux/screen, rxvt
//                              and the Linux console; xterm's and rxvt's
//                              modifiers (n $, n ^, n @, CSI a-d, SS3 a-d,
//                              ESC before a key for Alt) as pc_keyshift,
//                              pc_keyalt, pc_keyctrl, but Shift
//                              alone with PgUp and PgDn has codes of its own
//                              (those of Ctrl-PgUp 84h and Ctrl-PgDn 76h)
//   the keypad in application  the PC keypad's scan code with its character
//   mode (SS3 p..y, M, j..o, X) (Enter, /, ',' and = with scan E0h)
//   bracketed paste            pc_keypaste and pc_keypasted for its marks
//   mouse reports              pc_keymouse, from the SGR and the X10 forms
// Sequences of no known key are consumed and dropped.
#pragma once
#include <cstdint>

#include "pc.h"

namespace rq5 {

// Decodes p[0..n) into keys (room for n keystrokes), sets *nkeys and returns
// the number of bytes used. `pause` says that no byte followed the input
// within the pause that ends a key: an unfinished sequence is then taken
// for what it is (a lone ESC is Esc, ESC O is Alt-O, a lone lead byte with
// the meta bit is Alt with its letter), so everything is used. `pause`
// keywrite says that the input ends a write of the terminal (a read that
// got less than it asked for): a lone ESC at its end is Esc at once, as a
// terminal sends Alt with its key and every key's sequence in one write;
// anything else unfinished waits as with 0.
const int keywrite = 2;
int keydec(const uint8_t* p, int n, int pause, unsigned* keys, int* nkeys);

// The command prefix for terminals without Alt: `prefix` (a control
// character; 0 none) followed by a letter or digit is Alt with it, marked
// pc_keycmd (either case), twice it
// is the prefix itself, followed by Esc nothing, by any other key that key.
// Rewrites keys[0..n) in place and returns how many are left; *held says
// that a prefix waits for its next key, across calls.
int keyprefix(unsigned* keys, int n, int prefix, int* held);

// The longest sequence the decoder waits for; longer ones are dropped.
const int keyseqmax = 32;

}  // namespace rq5
