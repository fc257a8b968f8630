// The key decoder against what xterm, tmux (TERM=screen and tmux-256color),
// rxvt and the Linux console send, as key codes (255 + scan code for a key
// whose character code is 0).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "keydec.h"

using namespace rq5;

namespace {

// A character that CP437 lacks comes as uni + its code point (getkey's K_UNI).
const int uni = 0x10000;
// The modifiers, added to a key code here; the paste's marks.
const int shift = 1 << 21, alt = 2 << 21, ctrl = 4 << 21, cmd = 8 << 21, paste = -1, pasted = -2;

// The decoder gives modifiers from bit 16 up; here they start at bit 21, because uni + 0x10FFFF is
// 0x11FFFF and still fits below 1 << 21. So 0x12D00, with character code 0 and scan code 0x2D
// (45), becomes 255 + 45 + shift, or 300 + shift. A key that has a character code loses its scan
// code: 0x0E08 and 0x2308 both become 8, so tests that must tell such keys apart compare the raw
// values.
int code(unsigned k) {
    if (k == pc_keypaste) return paste;
    if (k == pc_keypasted) return pasted;
    // Every mouse report becomes the same -3, without button or position, which is why
    // MouseReports reads the raw keys.
    if (k & pc_keymouse) return -3;
    // The paste marks and the mouse keys have returned by now, so a value from pc_keyuni up is a
    // character and a smaller one carries modifiers above its low 16 bits.
    if (k >= pc_keyuni) return uni + (int)(k - pc_keyuni);
    int mods = (int)(k >> 16) << 21;
    k &= 0xFFFF;
    return mods + ((k & 0xFF) ? (int)(k & 0xFF) : 255 + (int)(k >> 8));
}

// Decodes the bytes as the keyboard thread does when they come in `step`-byte
// reads: what a read leaves over goes in front of the next, and the pause
// after the last read ends any sequence still open.
std::vector<int> feed(const std::string& s, size_t step) {
    std::vector<int> out;
    std::string buf;
    // keydec is not told the size of this array, so the keys of one call must fit in it. The
    // largest call is the whole of seqs in one read, at one key per entry.
    unsigned keys[256];
    int nk;
    for (size_t i = 0; i < s.size(); i += step) {
        buf += s.substr(i, step);
        // The 0 says that more may follow, so an unfinished sequence stays unused. Erasing only
        // the used bytes keeps its start at the front of buf, where the next read completes it.
        int used = keydec((const uint8_t*)buf.data(), (int)buf.size(), 0, keys, &nk);
        for (int k = 0; k < nk; k++) out.push_back(code(keys[k]));
        buf.erase(0, used);
    }
    // The 1 stands for the pause. The call is made even when buf is empty, and then has to report
    // no keys.
    int used = keydec((const uint8_t*)buf.data(), (int)buf.size(), 1, keys, &nk);
    for (int k = 0; k < nk; k++) out.push_back(code(keys[k]));
    EXPECT_EQ(used, (int)buf.size()) << "the pause leaves nothing over";
    return out;
}

// The whole string as one read, still followed by the pause, so a sequence left open by the read
// is settled in the second call.
std::vector<int> feed(const std::string& s) { return feed(s, s.size() ? s.size() : 1); }

// One sequence and the single key it must give. seq is a C string and cannot hold a NUL byte, so
// the tests turn an empty seq into a string of one NUL.
struct seqcase {
    const char* seq;
    int code;
    const char* from;
};

// Every key code the program tests, from each terminal's sequences.
const seqcase seqs[] = {
    {"\r", 13, "Enter"},
    {"\x1b", 27, "Esc, after the pause"},
    {"\x1bq", 271, "Alt-Q"}, {"\x1b" "e", 273, "Alt-E"}, {"\x1br", 274, "Alt-R"},
    {"\x1bt", 275, "Alt-T"}, {"\x1by", 276, "Alt-Y"}, {"\x1bu", 277, "Alt-U"},
    {"\x1bi", 278, "Alt-I"}, {"\x1bo", 279, "Alt-O"}, {"\x1bp", 280, "Alt-P"},
    {"\x1b" "a", 285, "Alt-A"}, {"\x1bs", 286, "Alt-S"}, {"\x1b" "d", 287, "Alt-D"},
    {"\x1bh", 290, "Alt-H"}, {"\x1bl", 293, "Alt-L"}, {"\x1bz", 299, "Alt-Z"},
    {"\x1bx", 300, "Alt-X"}, {"\x1b" "c", 301, "Alt-C"}, {"\x1bv", 302, "Alt-V"},
    {"\x1bX", 300 + shift, "Alt-Shift-X"}, {"\x1bO", 279, "Alt-Shift-O, after the pause"},
    {"\x1b" "1", 375, "Alt-1"}, {"\x1b" "0", 384, "Alt-0"},
    {"\xf8", 300, "Alt-X, meta bit"}, {"\xe8", 290, "Alt-H, meta bit, after the pause"},
    {"\xf1", 271, "Alt-Q, meta bit"}, {"\xc1", 285 + shift, "Alt-A, meta bit (uppercase)"},
    // Home
    {"\x1b[H", 326, "xterm"}, {"\x1bOH", 326, "xterm, cursor keys mode"},
    {"\x1b[1~", 326, "tmux, linux"}, {"\x1b[7~", 326, "rxvt"}, {"\x1b[1;5H", 326 + ctrl, "xterm Ctrl-Home"},
    // cursor keys
    {"\x1b[A", 327, "xterm, tmux, linux"}, {"\x1bOA", 327, "cursor keys mode"},
    {"\x1b[1;5A", 327 + ctrl, "xterm Ctrl-Up"}, {"\x1bO5A", 327 + ctrl, "old xterm Ctrl-Up"},
    {"\x1b[1;2A", 327 + shift, "xterm Shift-Up"}, {"\x1b[1;9A", 327 + alt, "Meta-Up as Alt"},
    {"\x1b[1;6D", 330 + shift + ctrl, "xterm Ctrl-Shift-Left"},
    {"\x1b[D", 330, "Left"}, {"\x1bOD", 330, "Left, cursor keys mode"},
    {"\x1b[C", 332, "Right"}, {"\x1bOC", 332, "Right, cursor keys mode"},
    {"\x1b[1;3C", 332 + alt, "xterm Alt-Right"},
    {"\x1b[B", 335, "Down"}, {"\x1bOB", 335, "Down, cursor keys mode"},
    // End, PgUp, PgDn, Ins, Del
    {"\x1b[F", 334, "xterm"}, {"\x1bOF", 334, "xterm, cursor keys mode"},
    {"\x1b[4~", 334, "tmux, linux"}, {"\x1b[8~", 334, "rxvt"},
    {"\x1b[5~", 328, "PgUp"}, {"\x1b[5;5~", 328 + ctrl, "xterm Ctrl-PgUp"},
    {"\x1b[6;7~", 336 + alt + ctrl, "xterm Ctrl-Alt-PgDn"}, {"\x1b[5;4~", 328 + shift + alt, "Alt-Shift-PgUp"},
    {"\x1b[1;2F", 334 + shift, "xterm Shift-End"}, {"\x1b[2;5~", 337 + ctrl, "xterm Ctrl-Ins"},
    {"\x1b[5;2~", 387, "xterm Shift-PgUp"}, {"\x1b[6;2~", 373, "xterm Shift-PgDn"},
    {"\x1b[5;2;1~", 328, "three parameters: PgUp"},
    {"\x1b[6~", 336, "PgDn"}, {"\x1b[2~", 337, "Ins"}, {"\x1b[3~", 338, "Del"},
    {"\x1b[3;2~", 338 + shift, "xterm Shift-Del"},
    // F1-F12
    {"\x1bOP", 314, "F1 xterm, tmux"}, {"\x1b[[A", 314, "F1 linux"}, {"\x1b[11~", 314, "F1 rxvt"},
    {"\x1b[1;2P", 314 + shift, "xterm Shift-F1"}, {"\x1b[1;5R", 316 + ctrl, "Ctrl-F3"},
    {"\x1b[15;2~", 318 + shift, "xterm Shift-F5"},
    {"\x1bOQ", 315, "F2"}, {"\x1b[[B", 315, "F2 linux"}, {"\x1b[12~", 315, "F2 rxvt"},
    {"\x1bOR", 316, "F3"}, {"\x1b[[C", 316, "F3 linux"}, {"\x1b[13~", 316, "F3 rxvt"},
    {"\x1bOS", 317, "F4"}, {"\x1b[[D", 317, "F4 linux"}, {"\x1b[14~", 317, "F4 rxvt"},
    {"\x1b[15~", 318, "F5"}, {"\x1b[[E", 318, "F5 linux"},
    {"\x1b[17~", 319, "F6"}, {"\x1b[18~", 320, "F7"}, {"\x1b[19~", 321, "F8"},
    {"\x1b[20~", 322, "F9"}, {"\x1b[21~", 323, "F10"}, {"\x1b[23~", 388, "F11"},
    {"\x1b[24~", 389, "F12"}, {"\x1b[24;5~", 389 + ctrl, "xterm Ctrl-F12"},
    {"\x1b[Z", 270, "Shift-Tab"},
    {"\x1b[200~", paste, "bracketed paste begins"}, {"\x1b[201~", pasted, "and ends"},
    // rxvt's modifiers: Shift as a to d and as n $, Ctrl as SS3 a to d and
    // n ^, both as n @, Alt as an ESC before the key
    {"\x1b[a", 327 + shift, "rxvt Shift-Up"}, {"\x1b[b", 335 + shift, "rxvt Shift-Down"},
    {"\x1b[c", 332 + shift, "rxvt Shift-Right"}, {"\x1b[d", 330 + shift, "rxvt Shift-Left"},
    {"\x1bOa", 327 + ctrl, "rxvt Ctrl-Up"}, {"\x1bOb", 335 + ctrl, "rxvt Ctrl-Down"},
    {"\x1bOc", 332 + ctrl, "rxvt Ctrl-Right"}, {"\x1bOd", 330 + ctrl, "rxvt Ctrl-Left"},
    {"\x1b[2^", 337 + ctrl, "rxvt Ctrl-Ins"}, {"\x1b[3$", 338 + shift, "rxvt Shift-Del"},
    {"\x1b[7^", 326 + ctrl, "rxvt Ctrl-Home"}, {"\x1b[8$", 334 + shift, "rxvt Shift-End"},
    {"\x1b[7@", 326 + ctrl + shift, "rxvt Ctrl-Shift-Home"}, {"\x1b[5^", 328 + ctrl, "rxvt Ctrl-PgUp"},
    {"\x1b[6$", 373, "rxvt Shift-PgDn"}, {"\x1b[11^", 314 + ctrl, "rxvt Ctrl-F1"},
    {"\x1b[24^", 389 + ctrl, "rxvt Ctrl-F12"}, {"\x1b[23$", 388 + shift, "rxvt Shift-F11"},
    {"\x1b[15@", 318 + ctrl + shift, "rxvt Ctrl-Shift-F5"},
    {"\x1b\x1b[A", 327 + alt, "rxvt Alt-Up"}, {"\x1b\x1bOa", 327 + alt + ctrl, "rxvt Ctrl-Alt-Up"},
    {"\x1b\x1b[5~", 328 + alt, "rxvt Alt-PgUp"}, {"\x1b\x1b[11~", 314 + alt, "rxvt Alt-F1"},
    {"\x1b\x1b[7$", 326 + alt + shift, "rxvt Alt-Shift-Home"}, {"\x1b\x1b[1;5A", 327 + alt + ctrl, "ESC and xterm's"},
    // control keys and the keypad in application mode
    {"\x03", 3, "Ctrl-C"}, {"\x7f", 8, "Backspace as DEL"}, {"\x08", 8, "Backspace as BS"},
    {"\t", 9, "Tab"}, {"\n", 10, "Ctrl-J"}, {"", 258, "Ctrl-@ (the empty entry is NUL)"},
    {"\x1bOM", 13, "keypad Enter"}, {"\x1bOq", '1', "keypad 1"}, {"\x1bOk", '+', "keypad +"},
    // UTF-8 that CP437 holds
    {"\xc3\xa4", 0x84, "a umlaut"}, {"\xc3\x9f", 0xE1, "sharp s"}, {"\xe2\x94\x82", 0xB3, "box line"},
    {"\xe2\x96\x88", 0xDB, "full block"}, {"\xc2\xa0", 0xFF, "no-break space"},
    {"\xcf\x80", 0xE3, "pi"},
    // UTF-8 that CP437 lacks, for VT mode
    {"\xe2\x82\xac", uni + 0x20AC, "euro sign"}, {"\xe6\x97\xa5", uni + 0x65E5, "wide CJK"},
    {"\xf0\x9f\x98\x80", uni + 0x1F600, "emoji, four bytes"},
};

// The result is compared with a vector of exactly one code, so a right key followed by stray
// characters from the rest of its sequence fails too.
TEST(Keydec, EveryKeyFromEveryTerminal) {
    for (const seqcase& c : seqs) {
        std::string s = c.seq[0] ? c.seq : std::string(1, '\0');
        EXPECT_EQ(feed(s), std::vector<int>{c.code}) << c.from;
    }
}

// Both keys have character code 8 and look the same after code(), so the scan codes, 0x0E and
// 0x23, are checked on the raw keys.
TEST(Keydec, BackspaceAndCtrlHKeepTheirScanCodes) {
    unsigned keys[4];
    int nk;
    EXPECT_EQ(keydec((const uint8_t*)"\x7f\x08", 2, 0, keys, &nk), 2);
    ASSERT_EQ(nk, 2);
    EXPECT_EQ(keys[0], 0x0E08u);   // the Backspace key
    EXPECT_EQ(keys[1], 0x2308u);   // Ctrl-H
}

// The keypad in application mode: the PC keypad's keys, their scan codes
// telling them from the digits and signs of the main block.
TEST(Keydec, KeypadKeysKeepTheirScanCodes) {
    const struct {
        const char* seq;
        unsigned key;
    } cases[] = {
        {"\x1bOp", 0x5230}, {"\x1bOq", 0x4F31}, {"\x1bOr", 0x5032}, {"\x1bOs", 0x5133}, {"\x1bOt", 0x4B34},
        {"\x1bOu", 0x4C35}, {"\x1bOv", 0x4D36}, {"\x1bOw", 0x4737}, {"\x1bOx", 0x4838}, {"\x1bOy", 0x4939},
        {"\x1bOn", 0x532E}, {"\x1bOj", 0x372A}, {"\x1bOm", 0x4A2D}, {"\x1bOk", 0x4E2B}, {"\x1bOM", 0xE00D},
        {"\x1bOo", 0xE02F}, {"\x1bOl", 0xE02C}, {"\x1bOX", 0xE03D},
        {"1", '1'}, {"+", '+'}, {"\r", '\r'},   // the main block, or the keypad in its normal mode
    };
    // There is no pause call here: each sequence has to be complete at its last byte and give its
    // key with the third argument 0. The message prints seq + 1 to keep the ESC off the terminal.
    for (const auto& c : cases) {
        unsigned keys[4];
        int nk;
        int n = (int)std::strlen(c.seq);
        EXPECT_EQ(keydec((const uint8_t*)c.seq, n, 0, keys, &nk), n) << c.seq + 1;
        ASSERT_EQ(nk, 1) << c.seq + 1;
        EXPECT_EQ(keys[0], c.key) << c.seq + 1;
    }
}

TEST(Keydec, SequencesSplitAtEveryByte) {
    for (const seqcase& c : seqs) {
        std::string s = c.seq[0] ? c.seq : std::string(1, '\0');
        // A step of the full length would repeat the test above, so it stops one short; one-byte
        // entries have no split and are passed over. For the six bytes of ESC [ 1 ; 5 A, steps 1
        // to 5 put the first cut after each byte in turn.
        for (size_t step = 1; step < s.size(); step++)
            EXPECT_EQ(feed(s, step), std::vector<int>{c.code}) << c.from << ", reads of " << step;
    }
}

// Here the neighbours in the table meet without a pause, so the order of seqs matters: an entry
// must not be readable as the start of the one after it. A lone ESC before ESC q, for example,
// would no longer stand by itself.
TEST(Keydec, AllKeysInOneRead) {
    std::string all;
    std::vector<int> want;
    for (const seqcase& c : seqs) {
        std::string s = c.seq[0] ? c.seq : std::string(1, '\0');
        if (s == "\x1b" || s == "\x1bO" || s == "\xe8") continue;   // need the pause
        all += s;
        want.push_back(c.code);
    }
    EXPECT_EQ(feed(all), want);
    EXPECT_EQ(feed(all, 1), want);
    // Reads of 7 bytes hold the end of one sequence and the start of another, with the cut at
    // changing places, which neither of the two calls above brings about.
    EXPECT_EQ(feed(all, 7), want);
}

TEST(Keydec, PartialSequenceWaitsForMore) {
    unsigned keys[8];
    // The start value of -1 shows whether keydec sets the count even when it has no key to give.
    int nk = -1;
    struct {
        const char* s;
        int used;
    } cases[] = {
        {"\x1b", 0}, {"\x1b[", 0}, {"\x1b[1", 0}, {"\x1b[1;", 0}, {"\x1bO", 0},
        {"\x1b[[", 0}, {"\xc3", 0}, {"\xe2\x94", 0}, {"ab\x1b[2", 2},
    };
    for (auto& c : cases) {
        int n = (int)std::string(c.s).size();
        EXPECT_EQ(keydec((const uint8_t*)c.s, n, 0, keys, &nk), c.used) << c.s + 1;
        // The one number serves for bytes and keys alike because the only finished keys in the
        // table are one byte long: "ab" is 2 bytes used and 2 keys. A longer key before the open
        // part would need a count of its own.
        EXPECT_EQ(nk, c.used) << c.s + 1;
    }
}

// The first call in feed holds the open ones back and the second, with 1, settles them. ESC [ with
// nothing after it falls back to the two keys Esc and [, but once parameters have come the whole
// sequence gives no key.
TEST(Keydec, PauseEndsWhatIsOpen) {
    struct {
        std::string s;
        std::vector<int> keys;
    } cases[] = {
        {"\x1b", {27}},
        {"\x1b\x1b", {27, 27}},
        {"\x1b[", {27, '['}},
        {"\x1b[1;5", {}},          // a broken-off sequence is dropped
        {"\xc3", {301 + shift}},   // a lone lead byte: the meta bit on 'C'
        {"\x1b\x1b[A", {327 + alt}},   // in one read: rxvt's Alt-Up
        {"\x1b\x1b[", {27, 27, '['}},
    };
    // The message leaves out the first byte, usually an ESC. substr(1) of a one-byte string is
    // empty, but it throws on an empty one, so a case needs at least one byte.
    for (auto& c : cases) EXPECT_EQ(feed(c.s), c.keys) << c.s.substr(1);
}

// An ESC before something that makes no Alt key is a key of its own, and what follows is decoded
// as if it stood alone, even a character of two bytes. Likewise 0xE8 could begin a UTF-8
// character, but 'a' cannot continue one, so 0xE8 less its top bit is 'h', giving Alt-H, and the
// 'a' is kept.
TEST(Keydec, EscFollowedByOtherKeys) {
    struct {
        std::string s;
        std::vector<int> keys;
    } cases[] = {
        {"\x1b\r", {27, 13}},
        {"\x1b,", {27, ','}},
        {"\x1b\x7f", {27, 8}},
        {"\x1b\xc3\xa4", {27, 0x84}},
        {"\xe8" "a", {290, 'a'}},        // meta bit followed by a plain key
        {"\xc3" "x", {301 + shift, 'x'}},
    };
    for (auto& c : cases) EXPECT_EQ(feed(c.s), c.keys) << c.s.substr(1);
}

// Dropping must end at the right byte: the 'b' after the attribute report and the Ctrl-C inside a
// sequence still have to arrive as keys.
TEST(Keydec, UnknownAndBadInputIsDropped) {
    struct {
        std::string s;
        std::vector<int> keys;
    } cases[] = {
        {"\x1b[?1;2cb", {'b'}},           // a device attribute report
        {"\x1b[E\x1bOE", {}},             // keypad 5
        {"\x1b[99~", {}},
        {"\x1b[[Z", {}},
        {"\xe0\x80\xa0", {}},             // an overlong form
        {"\xed\xa0\x80", {}},             // a surrogate
        {"\x1b[1\x03", {3}},              // broken off by a control key
        {"\x1b[" + std::string(40, '1') + "~", {}},
    };
    for (auto& c : cases) {
        std::vector<int> got = feed(c.s);
        // The last case is 43 bytes long. If that is more than keyseqmax, the decoder may give up
        // midway and pass the rest on as plain characters, so only '1' and '~' are accepted;
        // otherwise the result must be empty like the others.
        if (c.s.size() > keyseqmax) {
            for (int k : got) EXPECT_TRUE(k == '1' || k == '~') << k;   // cut off; no key of ours
        } else {
            EXPECT_EQ(got, c.keys) << c.s.substr(1);
        }
    }
}

TEST(Keydec, NeverMoreKeysThanBytes) {
    std::string junk;
    // The bytes come from a formula, beginning 0x00, 0xEF, 0xDE, so a failure can be repeated. The
    // i / 13 term shifts the pattern as it goes on.
    for (int i = 0; i < 4096; i++) junk += (char)((i * 7919 + i / 13) & 0xFF);
    for (size_t step : {1, 3, 64}) {
        std::vector<int> got = feed(junk, step);
        EXPECT_LE(got.size(), junk.size());
        for (int k : got) {
            // Each modifier is a multiple of shift, so the remainder takes them all off at once:
            // 301 + shift gives 301. Plain characters and scan codes end at 255 + 255 = 510, and
            // uni + 0x10FFFF is below shift, so no character is changed by this.
            int b = k >= shift ? k % shift : k;   // without its modifiers
            EXPECT_TRUE((b > 0 && b < 512) || (b >= uni + 0x80 && b <= uni + 0x10FFFF) || k < 0) << k;
        }
    }
}

// The round trip needs the upper half of the table to be free of duplicates. The way back answers
// only for that half: 'A' gives -1, so a caller has to deal with ASCII before it asks.
TEST(Cp437, TableRoundTrips) {
    for (int c = 0x80; c < 0x100; c++) EXPECT_EQ(unicp437(cp437uni[c]), c) << c;
    for (int c = 0x21; c < 0x7F; c++) EXPECT_EQ(cp437uni[c], c);
    EXPECT_EQ(cp437uni[0], ' ');
    EXPECT_EQ(cp437uni[0x01], 0x263A);   // the smiling face
    EXPECT_EQ(cp437uni[0x7F], 0x2302);   // the house
    EXPECT_EQ(cp437uni[0xC4], 0x2500);   // a box line
    EXPECT_EQ(unicp437('A'), -1);
    EXPECT_EQ(unicp437(0x263A), -1);     // typed glyphs of control codes are no keys
}

}  // namespace

namespace {

// The command prefix on keys as the decoder gives them, in one call and
// one key per call (a prefix held across calls).
struct prefixcase {
    // in holds raw keys as keydec gives them, while out holds codes in the form of code(), with
    // cmd added where the prefix made the key.
    std::vector<unsigned> in;
    std::vector<int> out;
    const char* what;
};

// In the first case the ^A gives no key and 'x' becomes 0x82D00, the scan code of Alt-X with the
// prefix's mark in bit 19, which code() turns into 255 + 45 + cmd. The mark is what tells it from
// the host's own 0x2D00.
const prefixcase prefixcases[] = {
    {{1, 'x'}, {300 + cmd}, "^A x: Alt-X, marked as the prefix's"},
    {{1, 'H'}, {290 + cmd}, "^A H: Alt-H, either case"},
    {{1, '5'}, {379 + cmd}, "^A 5: Alt-5"},
    {{1, 1}, {1}, "^A ^A: ^A itself"},
    {{1, 1, 1, 'e'}, {1, 273 + cmd}, "then a new prefix"},
    {{0x2D00}, {300}, "the host's Alt-X: unmarked"},
    {{1, 0x011B, 'a'}, {'a'}, "^A Esc: nothing"},
    {{1, '?'}, {'?'}, "^A ?: the key alone"},
    {{1, 0x4800}, {327}, "^A Up: Up"},
    {{'a', 2, 'b'}, {'a', 2, 'b'}, "other keys as they are"},
};

int pcode(unsigned k) { return code(k); }

TEST(Keyprefix, Table) {
    for (const prefixcase& c : prefixcases) {
        // keyprefix rewrites the array in place and returns how many keys are left, so it works on
        // a copy and c.in stays whole for the second pass.
        std::vector<unsigned> keys = c.in;
        int held = 0;
        int n = keyprefix(keys.data(), (int)keys.size(), 1, &held);
        std::vector<int> got;
        for (int i = 0; i < n; i++) got.push_back(pcode(keys[i]));
        EXPECT_EQ(got, c.out) << c.what;
        EXPECT_EQ(held, 0) << c.what;
        got.clear();
        for (unsigned k : c.in) {
            unsigned one = k;
            // A return of 0 means the key was taken as the prefix or dropped. held carries the
            // prefix to the next call, so it must live outside this loop.
            if (keyprefix(&one, 1, 1, &held)) got.push_back(pcode(one));
        }
        EXPECT_EQ(got, c.out) << c.what << ", a key per call";
    }
    unsigned keys[2] = {1, 'x'};
    int held = 0;
    EXPECT_EQ(keyprefix(keys, 2, 0, &held), 2) << "no prefix: every key as it is";
    // This call reads keys[0] again and relies on the one above having left the 1 in place.
    EXPECT_EQ(keyprefix(keys, 1, 1, &held), 0);
    EXPECT_EQ(held, 1) << "the prefix waits for its key";
}

}  // namespace

namespace {

// Decodes writes of the terminal as the reader does: each write one read
// that ends it, what a read leaves over in front of the next.
std::vector<int> writes(const std::vector<std::string>& ws) {
    std::vector<int> out;
    std::string buf;
    unsigned keys[256];
    int nk;
    for (const std::string& w : ws) {
        buf += w;
        // keywrite differs from both 0 and 1: an ESC at the end of the bytes is the Esc key at
        // once, but a sequence already begun, such as ESC [, is still kept for the next write.
        int used = keydec((const uint8_t*)buf.data(), (int)buf.size(), keywrite, keys, &nk);
        for (int k = 0; k < nk; k++) out.push_back(code(keys[k]));
        buf.erase(0, used);
    }
    // No pause call follows, so every case has to be complete with its last write.
    EXPECT_EQ(buf, "") << "nothing waits";
    return out;
}

// With ordinary reads ESC and then j would join into Alt-J, 291. Here the first write already
// gives 27 and leaves buf empty, so j arrives alone. In the same way Esc and then ESC [ A is 27
// and 327, not the 327 + alt that the same bytes give in one write.
TEST(Keydec, EscThatEndsAWriteIsEsc) {
    struct {
        std::vector<std::string> ws;
        std::vector<int> keys;
        const char* what;
    } cases[] = {
        {{"\x1b", "j"}, {27, 'j'}, "Esc, then j typed quickly: no Alt-J"},
        {{"\x1bj"}, {291}, "the host's Alt-J comes in one write"},
        {{"\x1b", "x"}, {27, 'x'}, "Esc, then x: no Alt-X"},
        {{"ab\x1b"}, {'a', 'b', 27}, "an Esc after text"},
        {{"\x1b\x1b"}, {27, 27}, "Esc twice"},
        {{"\x1b", "\x1b[A"}, {27, 327}, "Esc, then Up"},
        {{"\x1b\x1b[A"}, {327 + alt}, "rxvt's Alt-Up comes in one write"},
        {{"\x1b[", "A"}, {327}, "a sequence broken after ESC [ waits"},
        {{"\x1b[1;", "5A"}, {327 + ctrl}, "and after its parameters"},
        {{"\xc3", "\xa4"}, {0x84}, "a character broken after its lead byte waits"},
    };
    for (auto& c : cases) EXPECT_EQ(writes(c.ws), c.keys) << c.what;
}

// The row is in the bits below 9, the column from bit 9, the button from bit 19, and bit 27 marks
// an SGR release, which leaves room for rows to 511 and columns to 1023. X10 reports send each
// value plus 32 as one byte: "#*%" is 35, 42, 37, so button 3, column 10, row 5. There, 3 itself
// means release and bit 27 stays clear.
TEST(Keydec, MouseReports) {
    struct {
        const char* s;
        unsigned key;
        const char* what;
    } cases[] = {
        {"\x1b[<0;10;5M", pc_keymouse | 0u << 19 | 10u << 9 | 5u, "SGR press, button 1"},
        {"\x1b[<0;10;5m", pc_keymouse | 1u << 27 | 10u << 9 | 5u, "SGR release"},
        {"\x1b[<2;300;120M", pc_keymouse | 2u << 19 | 300u << 9 | 120u, "button 3 far out"},
        {"\x1b[<64;1;1M", pc_keymouse | 64u << 19 | 1u << 9 | 1u, "the wheel"},
        {"\x1b[<35;7;8M", pc_keymouse | 35u << 19 | 7u << 9 | 8u, "a move"},
        {"\x1b[M !!", pc_keymouse | 0u << 19 | 1u << 9 | 1u, "X10 press at 1,1"},
        {"\x1b[M#*%", pc_keymouse | 3u << 19 | 10u << 9 | 5u, "X10 release"},
    };
    for (auto& c : cases) {
        std::string s = c.s;
        // The full length is included, as there is no other test of a report in one read. A cut
        // after ESC [ M must make the decoder wait for three more bytes, or they would come out as
        // typed characters.
        for (size_t step = 1; step <= s.size(); step++) {
            std::vector<unsigned> got;
            std::string buf;
            unsigned keys[64];
            int nk;
            for (size_t i = 0; i < s.size(); i += step) {
                buf += s.substr(i, step);
                int used = keydec((const uint8_t*)buf.data(), (int)buf.size(), 0, keys, &nk);
                got.insert(got.end(), keys, keys + nk);
                buf.erase(0, used);
            }
            EXPECT_EQ(got, std::vector<unsigned>{c.key}) << c.what << ", reads of " << step;
        }
    }
    // Positions count from 1, so a zero makes the report invalid. The letter after it shows that
    // the report was consumed up to its M and no further.
    EXPECT_EQ(feed("\x1b[<0;0;5Ma"), std::vector<int>{'a'}) << "column 0: dropped";
    EXPECT_EQ(feed("\x1b[<0;5Mb"), std::vector<int>{'b'}) << "two numbers: dropped";
}

}  // namespace
