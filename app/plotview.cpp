// plotview.cpp - the plot view: the numbers of the received lines as a
// chart over the terminal area, with a legend, and the view's keys.
//
//    PLOT  p pause  y range  a auto  1-8 series  e export          samples 412
//      22.5┤          ⢀⡠⠔⠒⠉⠉⠒⠢⢄
//        22┤      ⢀⠔⠊         ⠑⢄
//      21.5┤⠤⠤⠔⠊               ⠑⠢⠤
//          └─────────┴─────────┴
//                  393       403
//    1 temp 21.7  21.4..22.6               2 hum 40.2  39.8..41
//
// The view's cells are laid over the terminal area (pc_viewcells), which
// is left as it was: switched off, the screen is back cell for cell. Bytes
// go to the splitter instead of the emulation; the usage log and the
// printer get what the text view would give them. The chart is drawn again
// when the renderer draws a frame and a sample came: at most 20 times a
// second, whatever the line's rate, and within a frame of the last line.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kolvant.h"

namespace {

const int labelw = 8;          // y labels; the axis is the column after them
const int entryw = 40;         // a legend entry
const uint8_t colours[plotmax] = {10, 11, 14, 13, 9, 12, 15, 3};   // ANSI order

constinit pc_cell cells[pc_vtmaxrows * pc_vtmaxcols]{};
const pc_cell blank = {' ', pc_vtdef, pc_vtdef, 0, 0};
unsigned shown = 0xFF;         // series shown, bit s for series s
int fixed;                     // the y range is flo..fhi, not scaled
double flo, fhi;
long long pausedat;            // the newest sample shown while paused
bool dirty;                    // a sample came since the chart was drawn
int drawnw, drawnh;
char notice[60];               // the last export's result, in the top row until a key

void area(int* w, int* h) {
    if (vtmode) {
        pc_vtsize(w, h);
    } else {
        *w = 80;
        *h = 24;
    }
}

void text(int w, int row, int col, const char* s, uint32_t fg = pc_vtdef, uint8_t attr = 0) {
    for (; *s && col < w; s++, col++) {
        uint32_t u = (unsigned char)*s;
        cells[row * pc_vtmaxcols + col] = {u < 0x80 ? u : '?', fg, pc_vtdef, attr, 0};
    }
}

void glyph(int row, int col, uint32_t ch) { cells[row * pc_vtmaxcols + col] = {ch, pc_vtdef, pc_vtdef, 0, 0}; }

// v in at most `width` characters, as many digits as fit.
void fmtnum(char* s, double v, int width) {
    for (int p = 6; p >= 1; p--) {
        std::snprintf(s, 24, "%.*g", p, v);
        if ((int)std::strlen(s) <= width) return;
    }
}

// The time of day sample n came, as HH:MM:SS(.mmm), from the clock now.
void sampletime(char* s, int len, long long n, bool ms) {
    pc_time t;
    pc_localtime(&t);
    const long long day = 86400000;
    long long now = ((t.hour * 60LL + t.min) * 60 + t.sec) * 1000 + t.ms;
    long long at = ((now - (long long)(pc_msecs() - plotms(n))) % day + day) % day;
    if (ms)
        std::snprintf(s, len, "%02lld:%02lld:%02lld.%03lld", at / 3600000, at / 60000 % 60, at / 1000 % 60, at % 1000);
    else
        std::snprintf(s, len, "%02lld:%02lld:%02lld", at / 3600000, at / 60000 % 60, at / 1000 % 60);
}

void draw() {
    int w, h;
    area(&w, &h);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) cells[r * pc_vtmaxcols + c] = blank;
    int braille = pc_utf8();
    int dx = braille ? 2 : 1, dy = braille ? 4 : 2;
    int per = w / entryw > 0 ? w / entryw : 1;
    int legend = plotnseries ? (plotnseries + per - 1) / per : 1;
    int ch = h - 3 - legend, cw = w - labelw - 1;
    int dc = cw * dx, dr = ch * dy;
    long long last = plotpaused ? pausedat : plotcount();
    long long first = last - dc + 1 > plotoldest() ? last - dc + 1 : plotoldest();

    // each series' last value, minimum and maximum over what is shown
    double lastv[plotmax], minv[plotmax], maxv[plotmax];
    double lo = INFINITY, hi = -INFINITY;
    for (int s = 0; s < plotnseries; s++) {
        lastv[s] = NAN, minv[s] = INFINITY, maxv[s] = -INFINITY;
        for (long long n = first; n <= last; n++) {
            double v = plotvalue(n, s);
            if (std::isnan(v)) continue;
            lastv[s] = v;
            if (v < minv[s]) minv[s] = v;
            if (v > maxv[s]) maxv[s] = v;
        }
        if ((shown >> s & 1) && minv[s] < lo) lo = minv[s];
        if ((shown >> s & 1) && maxv[s] > hi) hi = maxv[s];
    }
    int ticks = ch / 3 > 1 ? ch / 3 : 1;
    plotaxis a = fixed ? plotaxis{flo, fhi, plotscale(flo, fhi, ticks).step} : plotscale(lo, hi, ticks);

    char s[96];   // a legend entry: three numbers of up to 23 characters
    text(w, 0, 0, " PLOT", pc_vtdef, pc_vtbold);
    text(w, 0, 7, "p pause  y range  a auto  1-8 series  e export");
    if (notice[0])
        std::snprintf(s, sizeof s, "%s", notice);
    else
        std::snprintf(s, sizeof s, "%s%ssamples %lld", plotpaused ? "paused  " : "", fixed ? "y fixed  " : "",
                      plotcount());
    int l = (int)std::strlen(s);
    if (w - 1 - l > 55) text(w, 0, w - 1 - l, s);

    // the y axis: a tick on each multiple of the step, labelled
    for (int r = 1; r <= ch; r++) glyph(r, labelw, 0x2502);   // │
    double span = a.hi - a.lo;
    bool ticked = std::isfinite(span) && span > 0 && std::isfinite(a.step) && a.step > 0;
    double k0 = ticked ? std::ceil(a.lo / a.step - 1e-9) : 0;
    for (int k = 0; ticked && k <= ch * dy; k++) {   // no more ticks than dot rows
        double t = (k0 + k) * a.step;
        if (t > a.hi + a.step * 1e-9) break;
        if (std::fabs(t) < a.step * 1e-9) t = 0;
        long d = std::lround((t - a.lo) / span * (dr - 1));
        d = d < 0 ? 0 : d > dr - 1 ? dr - 1 : d;
        int r = 1 + (int)((dr - 1 - d) / dy);
        fmtnum(s, t, labelw);
        text(w, r, labelw - (int)std::strlen(s), s);
        glyph(r, labelw, 0x2524);   // ┤
    }
    plotchart(cells + pc_vtmaxcols + labelw + 1, pc_vtmaxcols, cw, ch, braille, a, last, shown);

    // the x axis: a tick every ten cells from the newest on, labelled with
    // the sample's number, or its time with time stamps on
    int xr = ch + 1;
    glyph(xr, labelw, 0x2514);   // └
    for (int c = labelw + 1; c < w; c++) glyph(xr, c, 0x2500);   // ─
    int room = w;                // labels end before this column
    for (int c = w - 1; c > labelw; c -= 10) {
        glyph(xr, c, 0x2534);    // ┴
        long long n = last - (dc - 1 - ((c - labelw - 1) * dx + dx - 1));
        if (n < first || n < 1) continue;
        if (stamps)
            sampletime(s, sizeof s, n, false);
        else
            std::snprintf(s, sizeof s, "%lld", n);
        int at = c + 1 - (int)std::strlen(s);
        if (at < 0 || c >= room) continue;
        text(w, xr + 1, at, s);
        room = at - 1;
    }

    // the legend: number and name in the series' colour, last value, range
    for (int i = 0; i < plotnseries; i++) {
        int r = xr + 2 + i / per, c = i % per * entryw;
        std::snprintf(s, sizeof s, "%d %.10s", i + 1, plotnames[i]);
        text(w, r, c, s, colours[i], pc_vtbold);
        c += (int)std::strlen(s) + 1;
        char v[3][24];
        if (!(shown >> i & 1)) {
            std::snprintf(s, sizeof s, "hidden");
        } else if (std::isnan(lastv[i])) {
            std::snprintf(s, sizeof s, "-");
        } else {
            fmtnum(v[0], lastv[i], 10);
            fmtnum(v[1], minv[i], 10);
            fmtnum(v[2], maxv[i], 10);
            std::snprintf(s, sizeof s, "%s  %s..%s", v[0], v[1], v[2]);
        }
        text(w, r, c, s);
    }
    if (!plotnseries) text(w, xr + 2, 0, "no numbers yet");
    dirty = false;
    drawnw = w;
    drawnh = h;
}

// Before each frame of the renderer: the chart again when samples came or
// the terminal area's size changed.
int frame() {
    int w, h;
    area(&w, &h);
    if (!dirty && w == drawnw && h == drawnh) return 0;
    draw();
    return 1;
}

void lay() {
    draw();
    pc_viewcells(cells, frame);
}

// The y range typed in: "low high"; an empty line scales again.
void yrange() {
    char buf[80];
    if (getfname("Y range: low and high (empty: scaled to what is shown):", buf) < 0) return;
    char* p = buf;
    while (*p == ' ') p++;
    if (!*p) {
        fixed = 0;
        return;
    }
    char* e;
    double a = std::strtod(p, &e);
    double b = std::strtod(e, &p);
    while (*p == ' ') p++;
    if (e == buf || p == e || *p || !std::isfinite(a) || !std::isfinite(b) || a >= b) {
        errbox("Y range: two numbers, the lower first, such as -10 50");
        return;
    }
    flo = a, fhi = b, fixed = 1;
}

// The samples kept as CSV: sample number, time of day, a column a series.
void exportcsv() {
    char name[80];
    if (getfname("Export the plot as CSV. Enter filename and path:", name) <= 0 || !name[0]) return;
    int kind = pc_ftype(name);
    if (kind < 0) {
        errmsg(4);
        return;
    }
    if (kind >= 2) {
        errbox("CSV not written: not a regular file");
        return;
    }
    if (kind == 1) {
        makewnd(w, 20, 8, 6, 40, " Export ", wframe, wtext);
        scrstr(w->ulc + 3, w->ulr + 2, "File exists.  [CR] Overwrite");
        scrstr(w->ulc + 3, w->ulr + 3, "              [Esc] Keep it");
        int k = getchoice("\r");
        delwnd(w);
        if (k != '\r') return;
    }
    FILE* f = pc_dlopen(name);
    bool ok = f != nullptr;
    char s[64];
    if (ok) {
        std::fputs("sample,time", f);
        for (int i = 0; i < plotnseries; i++) std::fprintf(f, ",%s", plotnames[i]);
        std::fputs("\n", f);
        for (long long n = plotoldest(); n <= plotcount(); n++) {
            sampletime(s, sizeof s, n, true);
            std::fprintf(f, "%lld,%s", n, s);
            for (int i = 0; i < plotnseries; i++) {
                double v = plotvalue(n, i);
                if (std::isnan(v))
                    std::fputs(",", f);
                else
                    std::fprintf(f, ",%.15g", v);
            }
            std::fputs("\n", f);
        }
        ok = !std::ferror(f);
        if (ok) {
            ok = pc_dlkeep(f) == 0;
        } else {
            pc_dldrop(f);
            errno = EIO;
        }
    }
    if (!ok) {
        std::snprintf(s, sizeof s, "CSV not written: %s", std::strerror(errno));
        errbox(s);
        return;
    }
    long long n = plotcount() - plotoldest() + 1;
    std::snprintf(notice, sizeof notice, "%lld samples written", n > 0 ? n : 0);
}

}  // namespace

void plotsw() {
    plotview = !plotview;
    if (plotview) {
        lay();
    } else {
        pc_viewcells(nullptr);
        notice[0] = 0;
    }
    viewset();
    statflag = 1;
}

void plotrecv(int b) {
    if (plotbyte(b)) dirty = true;   // paused, the chart holds still and the count goes on
    // as the text view would give it: in ANSI mode without what its writer takes
    unsigned char m[2];
    int n = imap ? mapbyte(imap, b, m) : (m[0] = (unsigned char)b, 1);
    for (int i = 0; i < n; i++)
        if (vtmode || hexlogged(m[i])) logrecv(m[i]);
}

int plotkey(int c) {
    if (!plotview) return 0;
    notice[0] = 0;
    if (c == K_ALTH || iscommand(c)) {
        if (c == K_SPGUP || c == K_SPGDN || c == K_ALTG) return 1;   // no scrollback under the view
        // The command sees the screen underneath; the view comes back over
        // what the command left (another emulation, a cleared screen).
        pc_viewcells(nullptr);
        if (c == K_ALTH)
            menu();
        else
            proccmd(&c);
        if (plotview) lay();
        return 1;
    }
    switch (c) {
    case 'p': case 'P':
        plotpaused = !plotpaused;
        pausedat = plotcount();
        statflag = 1;
        break;
    case 'y': case 'Y': yrange(); break;
    case 'a': case 'A': fixed = 0; break;
    case 'e': case 'E': exportcsv(); break;
    default:
        if (c < '1' || c > '8') return 0;
        shown ^= 1u << (c - '1');
    }
    draw();
    return 1;
}

void plotchart(pc_cell* out, int stride, int cols, int rows, int braille, const plotaxis& a,
               long long last, unsigned shown) {
    static uint8_t bits[pc_vtmaxrows * pc_vtmaxcols], owner[pc_vtmaxrows * pc_vtmaxcols];
    int dx = braille ? 2 : 1, dy = braille ? 4 : 2;
    int dc = cols * dx, dr = rows * dy;
    std::memset(bits, 0, (size_t)(rows * cols));
    long long first = last - dc + 1 > plotoldest() ? last - dc + 1 : plotoldest();
    double span = a.hi - a.lo, slack = span * 1e-9;
    if (!(std::isfinite(span) && span > 0)) return;   // values at the ends of what a double holds
    auto dot = [&](int j, int d, int s) {
        int top = dr - 1 - d, cell = top / dy * cols + j / dx, sub = top % dy;
        if (!braille)
            bits[cell] |= (uint8_t)(sub ? 2 : 1);
        else if (j % dx == 0)
            bits[cell] |= (uint8_t)(sub < 3 ? 1 << sub : 0x40);
        else
            bits[cell] |= (uint8_t)(sub < 3 ? 8 << sub : 0x80);
        owner[cell] = (uint8_t)s;
    };
    for (int s = 0; s < plotnseries; s++) {
        if (!(shown >> s & 1)) continue;
        int prev = -1;
        for (int j = 0; j < dc; j++) {
            long long n = last - (dc - 1 - j);
            double v = n >= first ? plotvalue(n, s) : NAN;
            if (std::isnan(v) || v < a.lo - slack || v > a.hi + slack) {
                prev = -1;
                continue;
            }
            int d = (int)std::lround((v - a.lo) / span * (dr - 1));
            d = d < 0 ? 0 : d > dr - 1 ? dr - 1 : d;
            // a step from the sample before is drawn as a line up or down
            int from = prev < 0 || prev == d ? d : prev < d ? prev + 1 : prev - 1;
            for (int e = from < d ? from : d; e <= (from < d ? d : from); e++) dot(j, e, s);
            prev = d;
        }
    }
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) {
            int b = bits[r * cols + c];
            if (!b) continue;
            uint32_t ch = braille ? 0x2800 + b : b == 1 ? 0x2580 : b == 2 ? 0x2584 : 0x2588;   // ▀ ▄ █
            out[r * stride + c] = {ch, colours[owner[r * cols + c]], pc_vtdef, 0, 0};
        }
}
