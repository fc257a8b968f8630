// seq.h - the escape-sequence parser of both emulations (seq.cpp).
//
// One state machine reads received bytes as they come and never waits for
// the next: a sequence may end in a later run. Each emulation gives it its
// rules (seqrules): the VT terminal the whole set, the ANSI interpreter
// ESC '[' parameters final with its limits, and its drop of a sequence cut
// off for a while. The parser says what a byte asks for; the emulation acts.
#pragma once
#include "kolvant.h"

enum seqstate { sq_ground, sq_esc, sq_escint, sq_csi, sq_csiign, sq_str, sq_stresc };

// What a byte asks the emulation to do.
enum {
    sa_none,     // nothing: the byte belongs to a sequence, or is dropped
    sa_print,    // show it
    sa_ctl,      // a C0 control that acts (inside a sequence too, in the full set)
    sa_csi,      // a CSI sequence ended with this final byte: par, npar, priv, inter
    sa_esc,      // ESC and this final byte
    sa_escint,   // ESC, the intermediate inter and this final byte
};

struct seqrules {
    int maxpar;        // parameters kept
    int maxdigits;     // digits of one parameter; 0: any, the value clamped
    int parmax;        // a parameter's largest value
    int full;          // 1: C0 controls act inside a sequence, private markers,
                       // intermediates, ESC finals and strings; 0: ESC '['
                       // parameters and the first byte of any other kind is the final
    int droptics;      // a sequence that gets no byte for this long is dropped; 0 never
};

extern const seqrules vtrules, ansirules;

const int seqmaxpar = 16;

struct seqparser {
    seqstate st;
    int par[seqmaxpar];
    int npar;          // parameters so far less one
    uint32_t sub;      // bit i: par[i] came after a colon, a sub-parameter (full set)
    int digits;        // of the parameter being read
    char priv;         // '?', '>', '<', '=' before the parameters, or 0
    char inter;        // an intermediate byte, or 0
    tim_ since;        // the last byte of a sequence came then (droptics)
    void reset() { *this = seqparser{}; }
};

// One byte through the parser: what the emulation is to do with it.
int seqbyte(seqparser* p, const seqrules* r, int b);
// Ticks until a cut-off sequence is dropped; -1 when none is open or the
// rules drop none.
long seqdue(seqparser* p, const seqrules* r);
// Drops a sequence cut off for the rules' time: 1 when it did.
int seqexpire(seqparser* p, const seqrules* r);
