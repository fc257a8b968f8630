// cfgsave.cpp - the line settings written back into a profile: the values
// of its keys changed where they stand, missing keys added after its last
// one, every other byte of the file kept as it was.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kolvant.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One line of an INI file as libinih reads it: a [section] (its name in
// name), or a key (its name in name, its value at [vb, ve) of the line),
// or else nothing that counts. After a key (afterkey), a line that starts
// with a blank continues its value.
enum { OTHER, SECTION, KEY };
int lineof(const std::string& l, bool afterkey, std::string* name, size_t* vb, size_t* ve) {
    size_t b = 0, e = l.size();
    while (e > 0 && (l[e - 1] == '\n' || l[e - 1] == '\r')) e--;
    while (b < e && blank(l[b])) b++;
    if (b == e || l[b] == ';' || l[b] == '#') return OTHER;
    if (b > 0 && afterkey) return OTHER;
    if (l[b] == '[') {
        size_t c = l.find(']', b);
        if (c == std::string::npos || c > e) return OTHER;
        *name = l.substr(b + 1, c - b - 1);
        return SECTION;
    }
    size_t eq = l.find_first_of("=:", b);
    if (eq == std::string::npos || eq >= e) return OTHER;
    size_t k = eq;
    while (k > b && blank(l[k - 1])) k--;
    *name = l.substr(b, k - b);
    size_t v = eq + 1;
    while (v < e && blank(l[v])) v++;
    // an inline comment: ";" after a blank
    size_t c = v;
    while (c < e && !(l[c] == ';' && c > v && blank(l[c - 1]))) c++;
    while (c > v && blank(l[c - 1])) c--;
    *vb = v;
    *ve = c;
    return KEY;
}

const char* const flowwords[] = {"none", "hard", "soft"};
const char* const paritywords[] = {"none", "even", "odd", "mark", "space"};

struct keyval {
    const char* key;
    std::string value;
    bool done;
};

}  // namespace

int cfgsave(long nspeed, int ndbits, int nparity, int nstopbits, int nport, int nflow, char* err, int errlen) {
    const char* name = cfgfilename();
    const char* profile = cfgprofile();
    if (!name) {
        std::snprintf(err, errlen, "no file for profiles (HOME is not set)");
        return -1;
    }
    std::string text;
    if (pc_ftype(name) == 1) {
        FILE* f = pc_fopen(name, "rb");
        if (!f) {
            std::snprintf(err, errlen, "%s", std::strerror(errno));
            return -1;
        }
        char buf[4096];
        size_t n;
        while ((n = pc_fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        int bad = std::ferror(f) ? errno : 0;
        pc_fclose(f);
        if (bad) {
            std::snprintf(err, errlen, "%s", std::strerror(bad));
            return -1;
        }
    }
    char fmt[4] = {(char)('0' + ndbits), "NEOMS"[nparity % 5], (char)('0' + nstopbits), 0};
    keyval kv[] = {
        {"baud", std::to_string(nspeed), false},
        {"format", fmt, false},
        {"flow", flowwords[nflow % 3], false},
        {"com", std::to_string(nport + 1), nport == 0},   // COM1 goes in only over a key that is there
        // the parts of the format, where the profile has them
        {"databits", std::to_string(ndbits), true},
        {"parity", paritywords[nparity % 5], true},
        {"stopbits", std::to_string(nstopbits), true},
    };
    const char* nl = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::string out;
    bool in = false, afterkey = false;
    size_t after = std::string::npos;   // where the profile's missing keys go
    for (size_t p = 0; p < text.size();) {
        size_t q = text.find('\n', p);
        q = q == std::string::npos ? text.size() : q + 1;
        std::string l = text.substr(p, q - p);
        p = q;
        std::string key;
        size_t vb, ve;
        int kind = lineof(l, afterkey, &key, &vb, &ve);
        if (kind != OTHER) afterkey = kind == KEY;
        if (kind == SECTION) {
            in = key == profile;
            if (in) after = out.size() + l.size();
        } else if (kind == KEY && in) {
            for (keyval& k : kv)
                if (key == k.key) {
                    l = l.substr(0, vb) + k.value + l.substr(ve);
                    k.done = true;
                }
            after = out.size() + l.size();
        }
        out += l;
    }
    std::string add;
    for (const keyval& k : kv)
        if (!k.done) add += std::string(k.key) + " = " + k.value + nl;
    if (!add.empty()) {
        if (after == std::string::npos) {
            if (!out.empty() && out.back() != '\n') out += nl;
            if (!out.empty()) out += nl;
            out += "[" + std::string(profile) + "]" + nl + add;
        } else {
            if (after > 0 && out[after - 1] != '\n') add = nl + add;
            out.insert(after, add);
        }
    }
    std::string dir = name;
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0 && pc_mkdirs(dir.substr(0, slash).c_str()) != 0) {
        std::snprintf(err, errlen, "%s", std::strerror(errno));
        return -1;
    }
    FILE* f = pc_dlopen(name);
    if (!f) {
        std::snprintf(err, errlen, "%s", std::strerror(errno));
        return -1;
    }
    if (pc_fwrite(out.data(), 1, out.size(), f) != out.size()) {
        int e = errno;
        pc_dldrop(f);
        std::snprintf(err, errlen, "%s", std::strerror(e));
        return -1;
    }
    if (pc_dlkeep(f) != 0) {
        std::snprintf(err, errlen, "%s", std::strerror(errno));
        return -1;
    }
    return 0;
}
