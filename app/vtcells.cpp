// vtcells.cpp - the VT screen's cells and the PC's video memory cells, each
// as the other: CP437 and the PC's 16 colours.
#include "vt.h"

namespace {

// PC colour numbers and ANSI colour numbers, each to the other (the same
// table both ways).
const uint8_t pcansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

using namespace vt;

uint16_t vt_pccell(const pc_cell& cell) {
    uint32_t u = (cell.attr & pc_vthide) ? ' ' : cell.ch;
    int ch = u >= 0x20 && u < 0x7F ? (int)u : u == 0 ? ' ' : unicp437(u);
    if (ch < 0) ch = '?';
    int f = pc_vtcolour(cell.fg, 16), b = pc_vtcolour(cell.bg, 16);
    int fg = f < 0 ? 7 : pcansi[f & 7] | (f & 8);
    int bg = b < 0 ? 0 : pcansi[b & 7];
    if (cell.attr & pc_vtrev) {
        int s = fg & 7;
        fg = (fg & 8) | bg;
        bg = s;
    }
    if (cell.attr & pc_vtbold) fg |= 8;
    int a = bg << 4 | fg | ((cell.attr & pc_vtblink) ? 0x80 : 0);
    return (uint16_t)(a << 8 | ch);
}

pc_cell vt_cell(uint16_t v) {
    int a = v >> 8;
    pc_cell cell = {cp437uni[v & 0xFF], (uint32_t)(pcansi[a & 7] | (a & 8)), pcansi[(a >> 4) & 7],
                    (uint8_t)((a & 0x80) ? pc_vtblink : 0), 0, 0};
    if (a == 0x07) cell.fg = cell.bg = pc_vtdef;
    return cell;
}

void vt_pcrows(uint16_t* out, int rows) {
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < 80; c++)
            out[r * 80 + c] = r < e->rows && c < e->cols ? vt_pccell(pc_vtline[r][c]) : (uint16_t)(cnormal << 8 | ' ');
}

