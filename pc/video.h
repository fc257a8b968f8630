// video.h - the renderer's pure parts: which cells changed, and how a PC
// attribute looks on the host terminal. video.cpp does the drawing with
// them; the tests check them without a terminal.
#pragma once
#include <cstdint>

namespace rq5 {

const int vcols = 80, vrows = 25;

// A stretch of one row to draw again.
struct vrun {
    int row, col, len;
};
// The stretches that turn the screen `old` into `cur` (80 x 25 cells each;
// a null `old` is a screen of which nothing is known: every row whole),
// row by row, left to right. Changed cells with only a short gap between
// them share a stretch, as drawing a few cells costs less than moving the
// cursor. Returns the number stored in runs (room for vmaxruns).
const int vmaxruns = vrows * vcols / 2;
int vdiff(const uint16_t* old, const uint16_t* cur, vrun* runs);

// How the host terminal can show colour.
enum vpalette {
    vmono,      // attributes only: bold, underline, reverse, blink
    vcolour8,   // 8 colours, bright as bold; 64 colour pairs
    vcolour16,  // 16 colours; 128 colour pairs
};
// The look of a PC attribute byte: colour pair (fg and bg as 0-7, or 0-15
// in vcolour16, numbered as `vpair` gives them), curses attribute bits,
// and whether the character shows at all (black on black does not).
struct vlook {
    int pair;
    unsigned attrs;
    bool blank;
};
vlook vattr(int attr, vpalette pal);
// The pair number of a PC foreground and background, and the curses
// colours of a PC colour (0-15).
int vpair(int fg, int bg, vpalette pal);
int vcurses(int pccolour);

}  // namespace rq5
