// plotdata.cpp - the plot view's samples and the scale of its y axis.
//
// A sample holds a value for each series (NaN where its line had none) and
// the time it came. The ring keeps the last plotring of them, more than
// the widest screen shows, so that an export has what was seen.
#include <cmath>
#include <cstring>

#include "kolvant.h"

int plotnseries;
char plotnames[plotmax][plotnamelen];

namespace {

double values[plotring][plotmax];
uint64_t times[plotring];
long long count;

// The series of a name: a new one while there is room; -1 when none.
int series(const char* name) {
    for (int i = 0; i < plotnseries; i++)
        if (!std::strcmp(plotnames[i], name)) return i;
    if (plotnseries == plotmax) return -1;
    std::strcpy(plotnames[plotnseries], name);
    return plotnseries++;
}

}  // namespace

void plotadd(const plotpair* p, int n, uint64_t ms) {
    double v[plotmax];
    bool any = false;
    for (int s = 0; s < plotmax; s++) v[s] = NAN;
    for (int i = 0; i < n; i++) {
        int s = series(p[i].name);
        if (s >= 0) v[s] = p[i].v, any = true;
    }
    if (!any) return;
    int slot = (int)(count % plotring);
    std::memcpy(values[slot], v, sizeof v);
    times[slot] = ms;
    count++;
}

void plotclear() {
    plotnseries = 0;
    count = 0;
}

long long plotcount() { return count; }

long long plotoldest() { return count > plotring ? count - plotring + 1 : 1; }

double plotvalue(long long n, int s) {
    if (n < plotoldest() || n > count || s < 0 || s >= plotmax) return NAN;
    return values[(n - 1) % plotring][s];
}

uint64_t plotms(long long n) { return n < plotoldest() || n > count ? 0 : times[(n - 1) % plotring]; }

plotaxis plotscale(double lo, double hi, int ticks) {
    if (lo > hi) lo = 0, hi = 1;   // nothing to show
    if (lo == hi) {                // a constant: in the middle of a span around it
        double d = lo == 0 ? 1 : std::fabs(lo) / 10;
        lo -= d;
        hi += d;
    }
    if (ticks < 1) ticks = 1;
    double raw = (hi - lo) / ticks;
    double p = std::pow(10, std::floor(std::log10(raw)));
    double step = raw <= p ? p : raw <= 2 * p ? 2 * p : raw <= 5 * p ? 5 * p : 10 * p;
    // the ends on multiples of the step, a little slack against rounding
    double a = std::floor(lo / step + 1e-9) * step;
    double b = std::ceil(hi / step - 1e-9) * step;
    return {a, b, step};
}
