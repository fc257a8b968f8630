// config.cpp - profiles: named sections of the configuration files, read
// with libinih, and the one chosen applied beneath the settings and the
// command line.
//
// The system's file comes first and the user's over it; each is read whole
// through the DOS file services and handed to libinih a line at a time, so
// that every key keeps its file and line for the messages. Keys are checked
// by name in every section, by value in those that apply.
#include <ini.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "kolvant.h"

const char* cfgsysfile = "/etc/rq5term.conf";

namespace {

struct cfgfile {
    char name[1024];
    int read;                      // 1 read, 0 missing
};
const int maxfiles = 2;
cfgfile files[maxfiles];
int nfiles;
int ownfile = -1;                  // the user's file, or the one --config names

struct entry {
    int file, line;
    char section[64];
    char key[64];
    char value[200];
};
const int maxentries = 1024;
entry entries[maxentries];
int nentries;

const int maxtext = 65536;
char text[maxtext + 1];            // the file being parsed
const char* at;                    // its next line
int lineno;                        // the line last handed out
int fileno;
char perr[1400];                    // the first fault in the file being parsed

const char* chosen;                // the profile in use, null: none
char groups[10][200];              // a pattern's groups, for %m1 ... %m9

void fault(const char* fmt, const char* a, const char* b = "") {
    if (perr[0]) return;
    char m[240];
    std::snprintf(m, sizeof m, fmt, a, b);
    std::snprintf(perr, sizeof perr, "rq5term: %s:%d: %s", files[fileno].name, lineno, m);
}

// libinih's reader: the next line of the text, as fgets gives it.
char* reader(char* str, int num, void*) {
    if (!*at) return nullptr;
    const char* nl = std::strchr(at, '\n');
    size_t len = nl ? (size_t)(nl - at) + 1 : std::strlen(at);
    lineno++;
    if (len > (size_t)num - 1) {
        fault("the line is longer than %s characters", std::to_string(num - 2).c_str());
        std::strcpy(str, "\n");
    } else {
        std::memcpy(str, at, len);
        str[len] = 0;
    }
    at += len;
    return str;
}

// A port's setting that the file may give: com1 ... com4, drive-a ...
// drive-z, lpt1, modem-numbers, modem-listen. Its variable's name into
// var (RQ5TERM_COM1 ...); false when the key is none of them.
bool portkey(const char* key, char* var, int len) {
    bool ok = (!std::strncmp(key, "com", 3) && key[3] >= '1' && key[3] <= '4' && !key[4]) ||
              (!std::strncmp(key, "drive-", 6) && key[6] >= 'a' && key[6] <= 'z' && !key[7]) ||
              !std::strcmp(key, "lpt1") || !std::strcmp(key, "modem-numbers") || !std::strcmp(key, "modem-listen");
    if (!ok) return false;
    int n = std::snprintf(var, len, "RQ5TERM_%s", key);
    for (int i = 8; i < n && i < len; i++) var[i] = var[i] == '-' ? '_' : (char)std::toupper((unsigned char)var[i]);
    return true;
}

bool knownkey(const char* key) {
    char var[32];
    return !std::strcmp(key, "device") || !std::strcmp(key, "pattern") || !std::strcmp(key, "dcd") ||
           portkey(key, var, sizeof var) || optkey(key, "", "", nullptr, nullptr, 0) == 0;
}

int handler(void*, const char* section, const char* key, const char* value) {
    if (!*section) {
        fault("'%s' stands before any [section]", key);
        return 0;
    }
    if (!knownkey(key)) {
        fault("'%s' is no key of a profile (see rq5term(1), FILES)", key);
        return 0;
    }
    if (std::strlen(section) >= sizeof entries[0].section || std::strlen(key) >= sizeof entries[0].key) {
        fault("'%s' is too long a name", std::strlen(section) >= sizeof entries[0].section ? section : key);
        return 0;
    }
    if (nentries == maxentries) {
        fault("more than %s keys", std::to_string(maxentries).c_str());
        return 0;
    }
    entry& e = entries[nentries++];
    e.file = fileno;
    e.line = lineno;
    std::snprintf(e.section, sizeof e.section, "%s", section);
    std::snprintf(e.key, sizeof e.key, "%s", key);
    std::snprintf(e.value, sizeof e.value, "%s", value);
    return 1;
}

// Reads one file into the entries: 0, or 2 with the message.
int readfile(const char* name, bool needed, char* err, int errlen) {
    fileno = nfiles++;
    std::snprintf(files[fileno].name, sizeof files[fileno].name, "%s", name);
    files[fileno].read = 0;
    int kind = pc_ftype(name);
    if (kind <= 0 && !needed) return 0;   // a missing file is none
    FILE* f = kind == 2 ? nullptr : pc_fopen(name, "rb");
    if (!f) {
        std::snprintf(err, errlen, "rq5term: %s: %s", name, std::strerror(kind == 2 ? EISDIR : errno));
        return 2;
    }
    size_t n = pc_fread(text, 1, maxtext + 1, f);
    int rerr = std::ferror(f) ? errno : 0;
    pc_fclose(f);
    if (rerr) {
        std::snprintf(err, errlen, "rq5term: %s: %s", name, std::strerror(rerr));
        return 2;
    }
    if (n > maxtext) {
        std::snprintf(err, errlen, "rq5term: %s: larger than %d bytes", name, maxtext);
        return 2;
    }
    text[n] = 0;
    if (std::memchr(text, 0, n)) {
        std::snprintf(err, errlen, "rq5term: %s: not a text file", name);
        return 2;
    }
    files[fileno].read = 1;
    at = text;
    lineno = 0;
    perr[0] = 0;
    int line = ini_parse_stream(reader, nullptr, handler, nullptr);
    if (line && !perr[0]) {
        lineno = line;
        fault("not a [section], a key = value or a comment%s", "");
    }
    if (perr[0]) {
        std::snprintf(err, errlen, "%s", perr);
        return 2;
    }
    return 0;
}

bool hassection(const char* name) {
    for (int i = 0; i < nentries; i++)
        if (!std::strcmp(entries[i].section, name)) return true;
    return false;
}

// Sections that the file holds but that have no key come through libinih
// as nothing; a profile is known by its keys.
const char* lastvalue(const char* section, const char* key) {
    const char* v = nullptr;
    for (int i = 0; i < nentries; i++)
        if (!std::strcmp(entries[i].section, section) && !std::strcmp(entries[i].key, key)) v = entries[i].value;
    return v;
}

// The section whose pattern the DEVICE argument matches, its groups kept.
const char* bypattern(const char* dev, char* err, int errlen, int* r) {
    *r = 0;
    for (int i = 0; i < nentries; i++) {
        const entry& e = entries[i];
        if (std::strcmp(e.key, "pattern") != 0 || e.value != lastvalue(e.section, "pattern")) continue;
        std::regex re;
        try {
            re.assign(e.value, std::regex::extended);
        } catch (const std::regex_error&) {
            std::snprintf(err, errlen, "rq5term: %s:%d: pattern: '%s' is not a regular expression",
                          files[e.file].name, e.line, e.value);
            *r = 2;
            return nullptr;
        }
        std::cmatch m;
        if (!std::regex_search(dev, m, re)) continue;
        for (size_t g = 0; g < 10; g++)
            std::snprintf(groups[g], sizeof groups[g], "%s", g < m.size() ? m[g].str().c_str() : "");
        return e.section;
    }
    return nullptr;
}

// A device with %m1 ... %m9 for the pattern's groups.
const char* withgroups(const char* v) {
    static char out[256];
    int n = 0;
    for (const char* p = v; *p && n < (int)sizeof out - 1; p++) {
        if (p[0] == '%' && p[1] == 'm' && p[2] >= '0' && p[2] <= '9') {
            n += std::snprintf(out + n, sizeof out - n, "%s", groups[p[2] - '0']);
            if (n > (int)sizeof out - 1) n = sizeof out - 1;
            p += 2;
        } else {
            out[n++] = *p;
        }
    }
    out[n] = 0;
    return out;
}

int applyentry(const entry& e, startopts* o, bool bypat, char* err, int errlen) {
    char as[1200];
    std::snprintf(as, sizeof as, "%s:%d: %s", files[e.file].name, e.line, e.key);
    if (!std::strcmp(e.key, "pattern")) return 0;
    if (!std::strcmp(e.key, "device")) {
        // The command line's DEVICE stands, unless it only chose the
        // profile by its pattern.
        bool own = std::strcmp(e.section, "default") != 0;
        if (!o->dev || (bypat && own)) o->dev = bypat && own ? withgroups(e.value) : e.value;
        return 0;
    }
    if (!std::strcmp(e.key, "dcd")) {
        if (!std::strcmp(e.value, "ignore")) {
            o->nodcd = 1;
        } else if (std::strcmp(e.value, "watch") != 0) {
            std::snprintf(err, errlen, "rq5term: %s: '%s' is not ignore or watch", as, e.value);
            return 2;
        }
        return 0;
    }
    char var[32];
    if (portkey(e.key, var, sizeof var)) {
        pc_setdefault(var, e.value);
        return 0;
    }
    return optkey(e.key, e.value, as, o, err, errlen);
}

}  // namespace

int cfgread(startopts* o, char* err, int errlen) {
    nfiles = nentries = 0;
    chosen = nullptr;
    ownfile = -1;
    if (o->config) {
        ownfile = 0;
        return readfile(o->config, true, err, errlen);
    }
    if (int r = readfile(cfgsysfile, false, err, errlen)) return r;
    char user[1024];
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg)
        std::snprintf(user, sizeof user, "%s/rq5term/config", xdg);
    else if (home && *home)
        std::snprintf(user, sizeof user, "%s/.config/rq5term/config", home);
    else
        return 0;
    ownfile = nfiles;
    return readfile(user, false, err, errlen);
}

int cfgapply(startopts* o, char* err, int errlen) {
    bool bypat = false;
    if (o->profile) {
        if (!hassection(o->profile)) {
            char names[600] = "";
            for (int i = 0; i < nfiles; i++)
                std::snprintf(names + std::strlen(names), sizeof names - std::strlen(names), "%s%s",
                              i ? ", " : "", files[i].name);
            std::snprintf(err, errlen, "rq5term: --profile: no profile '%s' in %s", o->profile,
                          names);
            return 2;
        }
        chosen = o->profile;
    } else if (o->dev && !std::strchr(o->dev, '/') && hassection(o->dev)) {
        chosen = o->dev;
        o->dev = nullptr;
    } else if (o->dev) {
        int r;
        chosen = bypattern(o->dev, err, errlen, &r);
        if (r) return r;
        bypat = chosen != nullptr;
        // Where there are profiles, a bare word that names none of them
        // and no device is a profile mistyped.
        const char* d = o->dev;
        if (!chosen && nentries && !std::strpbrk(d, "/:") && std::strcmp(d, "loop") && std::strcmp(d, "modem") &&
            pc_ftype(d) <= 0) {
            char names[200] = "";
            for (int i = 0; i < nentries; i++) {
                bool seen = !std::strcmp(entries[i].section, "default");
                for (int j = 0; j < i && !seen; j++) seen = !std::strcmp(entries[j].section, entries[i].section);
                size_t n = std::strlen(names);
                if (!seen) std::snprintf(names + n, sizeof names - n, "%s%s", n ? ", " : "", entries[i].section);
            }
            std::snprintf(err, errlen, "rq5term: %s: neither a profile nor a device (the profiles: %s)", d,
                          names[0] ? names : "none but [default]");
            return 2;
        }
    }
    if (chosen && !std::strcmp(chosen, "default")) chosen = nullptr;
    // [default]'s keys, then the profile's, each key at its last place.
    static int use[maxentries];
    int n = 0;
    for (int pass = 0; pass < 2; pass++) {
        const char* s = pass == 0 ? "default" : chosen;
        for (int i = 0; s && i < nentries; i++)
            if (!std::strcmp(entries[i].section, s)) use[n++] = i;
    }
    for (int p = 0; p < n; p++) {
        bool later = false;
        for (int q = p + 1; q < n && !later; q++) later = !std::strcmp(entries[use[q]].key, entries[use[p]].key);
        if (later) continue;
        if (int r = applyentry(entries[use[p]], o, bypat, err, errlen)) return r;
    }
    return 0;
}

const char* cfgprofile() { return chosen ? chosen : "default"; }

// The file named by --config, else the user's, over the system's: the
// system's own is left to its keeper.
const char* cfgfilename() { return ownfile >= 0 ? files[ownfile].name : nullptr; }

void cfgfiles() {
    for (int i = 0; i < nfiles; i++) std::printf("  %s%s\n", files[i].name, files[i].read ? "" : " (none)");
}

void cfglist() {
    int shown = 0;
    for (int i = 0; i < nentries; i++) {
        const char* s = entries[i].section;
        bool seen = false;
        for (int j = 0; j < i; j++) seen = seen || !std::strcmp(entries[j].section, s);
        if (seen) continue;
        if (!shown++) std::printf("%-16s %-32s %-8s %-9s %s\n", "PROFILE", "DEVICE", "SPEED", "EMULATION", "FILE");
        auto get = [&](const char* key, const char* dflt) {
            const char* v = lastvalue(s, key);
            if (!v) v = lastvalue("default", key);
            return v ? v : dflt;
        };
        int file = entries[i].file;
        for (int j = i; j < nentries; j++)
            if (!std::strcmp(entries[j].section, s)) file = entries[j].file;
        std::printf("%-16s %-32s %-8s %-9s %s\n", s, get("device", "-"), get("baud", "4800"),
                    get("emulation", "ansi"), files[file].name);
    }
    if (!shown) {
        std::printf("no profiles; the files read:\n");
        cfgfiles();
    }
}
