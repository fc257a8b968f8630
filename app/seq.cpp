// seq.cpp - the escape-sequence parser of both emulations (seq.h).
#include "seq.h"

// The VT terminal's: parameters of any length, clamped.
const seqrules vtrules = {seqmaxpar, 0, 65535, 1, 0};
// The ANSI interpreter's: ten parameters of five digits each, a signed
// 16-bit value saturated; each byte of a sequence within 180 ticks.
const seqrules ansirules = {10, 5, 32767, 0, 180};

namespace {

void startcsi(seqparser* p) {
    p->st = sq_csi;
    p->npar = 0;
    p->par[0] = 0;
    p->sub = 0;
    p->digits = 0;
    p->priv = 0;
    p->inter = 0;
}

// ESC [ parameters final, and nothing else: whatever ends the parameter
// list early (a sixth digit, an eleventh parameter, a private marker, a
// control) is the final byte and matches no action.
int ansibyte(seqparser* p, const seqrules* r, int b) {
    switch (p->st) {
    case sq_ground:
        if (b != 0x1B) return sa_print;
        p->st = sq_esc;
        break;
    case sq_esc:
        if (b != '[') {   // any other byte is dropped with the ESC
            p->st = sq_ground;
            return sa_none;
        }
        startcsi(p);
        break;
    default:
        if (b >= '0' && b <= '9' && p->digits < r->maxdigits) {
            int& v = p->par[p->npar];
            v = v * 10 + (b - '0');
            if (v > r->parmax) v = r->parmax;
            p->digits++;
        } else if (b == ';' && p->npar + 1 < r->maxpar) {
            p->par[++p->npar] = 0;
            p->digits = 0;
        } else {
            p->st = sq_ground;
            return sa_csi;
        }
        break;
    }
    timer(1, &p->since);
    return sa_none;
}

// A C0 control inside a sequence acts at once, as on a VT100; ESC starts
// anew, CAN and SUB end the sequence.
int vtcontrol(seqparser* p, int b) {
    if (b == 0x1B) {
        p->st = sq_esc;
        p->inter = 0;
        return sa_none;
    }
    if (b == 0x18 || b == 0x1A) p->st = sq_ground;
    return sa_ctl;
}

int vtbyte(seqparser* p, const seqrules* r, int b) {
    switch (p->st) {
    case sq_ground:
        if (b >= 0x20 && b != 0x7F) return sa_print;
        return b < 0x20 ? vtcontrol(p, b) : sa_none;
    case sq_esc:
        if (b < 0x20) return vtcontrol(p, b);
        if (b < 0x30) p->inter = (char)b, p->st = sq_escint;
        else if (b == '[') startcsi(p);
        else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') p->st = sq_str;
        else if (b < 0x7F) return p->st = sq_ground, sa_esc;
        return sa_none;
    case sq_escint:
        if (b < 0x20) return vtcontrol(p, b);
        if (b < 0x30) p->inter = (char)b;
        else if (b < 0x7F) return p->st = sq_ground, sa_escint;
        return sa_none;
    case sq_csi:
        if (b >= '0' && b <= '9') {
            if (p->inter) {
                p->st = sq_csiign;
                return sa_none;
            }
            int& v = p->par[p->npar];
            v = v * 10 + (b - '0');
            if (v > r->parmax) v = r->parmax;
        } else if (b == ';' || b == ':') {
            if (p->inter) {
                p->st = sq_csiign;
            } else if (p->npar < r->maxpar - 1) {
                p->par[++p->npar] = 0;
                if (b == ':') p->sub |= 1u << p->npar;
            }
        } else if (b >= 0x3C && b <= 0x3F) {
            if (p->npar == 0 && p->par[0] == 0 && !p->priv && !p->inter) p->priv = (char)b;
            else p->st = sq_csiign;
        } else if (b >= 0x20 && b <= 0x2F) {
            p->inter = (char)b;
        } else if (b >= 0x40 && b <= 0x7E) {
            p->st = sq_ground;
            return sa_csi;
        } else if (b < 0x20) {
            return vtcontrol(p, b);
        }
        return sa_none;
    case sq_csiign:
        if (b >= 0x40 && b <= 0x7E) p->st = sq_ground;
        else if (b < 0x20) return vtcontrol(p, b);
        return sa_none;
    case sq_str:   // OSC, DCS, APC, PM, SOS: read to their end and dropped
        if (b == 7 || b == 0x18 || b == 0x1A) p->st = sq_ground;
        else if (b == 0x1B) p->st = sq_stresc;
        return sa_none;
    case sq_stresc:
        if (b == '\\') {
            p->st = sq_ground;
            return sa_none;
        }
        p->st = sq_esc;   // ESC and something else: a new sequence
        p->inter = 0;
        return vtbyte(p, r, b);
    }
    return sa_none;
}

}  // namespace

int seqbyte(seqparser* p, const seqrules* r, int b) {
    return r->full ? vtbyte(p, r, b) : ansibyte(p, r, b);
}

long seqdue(seqparser* p, const seqrules* r) {
    if (p->st == sq_ground || !r->droptics) return -1;
    timer(0, &p->since);
    return p->since.tics >= r->droptics ? 0 : r->droptics - p->since.tics;
}

int seqexpire(seqparser* p, const seqrules* r) {
    if (seqdue(p, r) != 0) return 0;
    p->st = sq_ground;
    return 1;
}
