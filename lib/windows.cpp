// windows.cpp - framed pop-up windows that save and give back the screen
// under them.
#include <cstring>

#include "rq5lib.h"

namespace {

// Corner and line characters: upper-left, upper-right, lower-left,
// lower-right, horizontal, vertical.
const unsigned char dblset[6] = {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};
const unsigned char sglset[6] = {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};

inline uint16_t& cell(int x, int y) { return pc_vram[y * 80 + x]; }

// A window must lie on the screen; one that does not is cut to it.
bool fits(int ulc, int ulr, int height, int width) {
    return ulc >= 0 && ulr >= 0 && width >= 2 && height >= 2 && ulc + width <= 80 &&
           ulr + height <= 25 && width * height <= 2000;
}

}  // namespace

void makewnd(window* w, int ulc, int ulr, int height, int width, const char* title,
             int bcolor, int tcolor) {
    if (ulc < 0) ulc = 0;
    if (ulr < 0) ulr = 0;
    if (ulc + width > 80) width = 80 - ulc;
    if (ulr + height > 25) height = 25 - ulr;
    if (!fits(ulc, ulr, height, width)) return;
    w->ulc = ulc;
    w->ulr = ulr;
    w->height = height;
    w->width = width;
    w->title = title;
    w->bcolor = bcolor;
    w->tcolor = tcolor;
    uint16_t* s = (uint16_t*)w->sav;
    for (int i = 0; i < height; i++)
        for (int j = 0; j < width; j++) *s++ = cell(ulc + j, ulr + i);
    clrwnd(w);
    int b = bcolor << 8;
    int top = ulr, bot = ulr + height - 1, right = ulc + width - 1;
    cell(ulc, top) = (uint16_t)(b | dblset[0]);
    int k = 1;
    if (title && *title) {
        int n = (int)std::strlen(title);
        int pad = width - 2 < n ? 0 : (width - 2 - n) / 2;
        for (int i = 0; i < pad; i++, k++) cell(ulc + k, top) = (uint16_t)(b | dblset[4]);
        for (const char* p = title; *p && k < width - 1; p++, k++)
            cell(ulc + k, top) = (uint16_t)(b | (unsigned char)*p);
    }
    for (; k < width - 1; k++) cell(ulc + k, top) = (uint16_t)(b | dblset[4]);
    cell(right, top) = (uint16_t)(b | dblset[1]);
    for (int r = top + 1; r < bot; r++) {
        cell(ulc, r) = (uint16_t)(b | dblset[5]);
        cell(right, r) = (uint16_t)(b | dblset[5]);
    }
    cell(ulc, bot) = (uint16_t)(b | dblset[2]);
    for (int c = ulc + 1; c < right; c++) cell(c, bot) = (uint16_t)(b | dblset[4]);
    cell(right, bot) = (uint16_t)(b | dblset[3]);
    w->visible = 1;
}

void delwnd(window* w) {
    if (!w->visible) return;
    const uint16_t* s = (const uint16_t*)w->sav;
    for (int i = 0; i < w->height; i++)
        for (int j = 0; j < w->width; j++) cell(w->ulc + j, w->ulr + i) = *s++;
    w->visible = 0;
}

void clrwnd(window* w) {
    uint16_t blank = (uint16_t)(w->tcolor << 8 | ' ');
    for (int i = 1; i < w->height - 1; i++)
        for (int j = 1; j < w->width - 1; j++) cell(w->ulc + j, w->ulr + i) = blank;
}

void frame(int x, int y, int height, int width, int attr, int dbl) {
    if (!fits(x, y, height, width)) return;
    const unsigned char* s = dbl ? dblset : sglset;
    int a = attr << 8;
    int r = x + width - 1, b = y + height - 1;
    cell(x, y) = (uint16_t)(a | s[0]);
    cell(r, y) = (uint16_t)(a | s[1]);
    cell(x, b) = (uint16_t)(a | s[2]);
    cell(r, b) = (uint16_t)(a | s[3]);
    for (int c = x + 1; c < r; c++) {
        cell(c, y) = (uint16_t)(a | s[4]);
        cell(c, b) = (uint16_t)(a | s[4]);
    }
    for (int i = y + 1; i < b; i++) {
        cell(x, i) = (uint16_t)(a | s[5]);
        cell(r, i) = (uint16_t)(a | s[5]);
    }
}
