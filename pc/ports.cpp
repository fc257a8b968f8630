// ports.cpp - which device stands behind each COM port.
//
// RQ5TERM_COM1 ... RQ5TERM_COM4 name the device of each port; a setting
// that is present but empty leaves the port without one. The ports without
// a setting take, in order, the serial ports this machine has and no
// setting names: USB adapters first, by their names in /dev/serial/by-id
// (an order that survives re-plugging), then the UARTs that answer.
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "line.h"
#include "pc.h"
#include "serial.h"

namespace rq5 {

extern const lineops line_serial;
extern const lineops line_loop;
extern const lineops line_tcp;
extern const lineops line_modem;
extern const lineops line_rfc2217;

namespace {

// Device names by kind. A row whose name ends in ':' takes every name that
// starts with it ("tcp:host:23"), any other row takes its name exactly.
// A name no row takes is a serial device.
struct kind {
    const char* name;
    const lineops* ops;
};
const kind kinds[] = {
    {"loop", &line_loop},
    {"tcp:", &line_tcp},
    {"modem", &line_modem},
    {"rfc2217:", &line_rfc2217},
};

std::string names[4];
std::string given[4];   // from the command line
bool isgiven[4];

std::string real(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

std::string readsys(const std::string& path) {
    std::ifstream f(path);
    std::string s;
    std::getline(f, s);
    return s;
}

// The entries of directory `dir` whose names start with `prefix`.
std::vector<std::string> entries(const char* dir, const char* prefix) {
    std::vector<std::string> v;
    DIR* d = opendir(dir);
    if (!d) return v;
    size_t n = std::strlen(prefix);
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.' && !std::strncmp(e->d_name, prefix, n)) v.push_back(e->d_name);
    closedir(d);
    return v;
}

// ttyUSB2 before ttyUSB10: names compared with their numbers as numbers.
bool natless(const std::string& a, const std::string& b) {
    size_t i = a.find_first_of("0123456789"), j = b.find_first_of("0123456789");
    std::string pa = a.substr(0, i), pb = b.substr(0, j);
    if (pa != pb || i == std::string::npos || j == std::string::npos) return a < b;
    return std::strtol(a.c_str() + i, nullptr, 10) < std::strtol(b.c_str() + j, nullptr, 10);
}

bool console(const std::string& tty) {
    std::istringstream in(readsys("/sys/class/tty/console/active"));
    std::string w;
    while (in >> w)
        if (w == tty) return true;
    return false;
}

// A ttyS that has a UART behind it: most of them are placeholders that the
// kernel makes whether or not the hardware is there. The port that carries
// the system console is not free for a terminal either.
bool uartanswers(const std::string& tty) {
    std::string sys = "/sys/class/tty/" + tty;
    if (access((sys + "/device").c_str(), F_OK) != 0 || console(tty)) return false;
    std::string type = readsys(sys + "/type");
    if (!type.empty()) return std::atoi(type.c_str()) != PORT_UNKNOWN;
    int fd = open(("/dev/" + tty).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct ss{};
    bool ok = ioctl(fd, TIOCGSERIAL, &ss) == 0 && ss.type != PORT_UNKNOWN;
    close(fd);
    return ok;
}

// The serial ports of this machine, in their stable order.
std::vector<std::string> detect() {
    std::vector<std::string> out;
    auto add = [&](const std::string& dev) {
        if (std::find(out.begin(), out.end(), dev) == out.end()) out.push_back(dev);
    };
    std::vector<std::string> ids = entries("/dev/serial/by-id", "");
    std::sort(ids.begin(), ids.end());
    for (auto& id : ids) {
        std::string r = real("/dev/serial/by-id/" + id);
        if (r.compare(0, 5, "/dev/") == 0) add(r);
    }
    for (const char* p : {"ttyUSB", "ttyACM"}) {
        std::vector<std::string> v = entries("/dev", p);
        std::sort(v.begin(), v.end(), natless);
        for (auto& n : v) add("/dev/" + n);
    }
    std::vector<std::string> s = entries("/sys/class/tty", "ttyS");
    std::sort(s.begin(), s.end(), natless);
    for (auto& n : s)
        if (uartanswers(n)) add("/dev/" + n);
    return out;
}

const char* setting(int port) {
    if (isgiven[port]) return given[port].c_str();
    char var[] = "RQ5TERM_COM1";
    var[11] = (char)('1' + port);
    return std::getenv(var);
}

std::string devname(int port) {
    if (const char* v = setting(port)) return v;
    std::vector<std::string> named;
    int rank = 0;   // how many ports before this one go without a setting
    for (int i = 0; i < 4; i++) {
        const char* v = setting(i);
        if (v && *v) named.push_back(real(v));
        if (!v && i < port) rank++;
    }
    for (const std::string& d : detect()) {
        if (std::find(named.begin(), named.end(), d) != named.end()) continue;
        if (rank-- == 0) return d;
    }
    return "";
}

// The link below /dev/serial/by-id that points to `node`, "" when none.
std::string idof(const std::string& node) {
    for (auto& id : entries("/dev/serial/by-id", ""))
        if (real("/dev/serial/by-id/" + id) == node) return "/dev/serial/by-id/" + id;
    return "";
}

}  // namespace

void pc_setportdev(int port, const char* dev) {
    if (port < 0 || port > 3) return;
    given[port] = dev;
    isgiven[port] = true;
}

int pc_serialports(pc_serialport* out, int max) {
    int n = 0;
    for (const std::string& d : detect()) {
        if (n == max) break;
        pc_serialport& p = out[n++];
        p = {};
        std::snprintf(p.dev, sizeof p.dev, "%s", d.c_str());
        std::snprintf(p.id, sizeof p.id, "%s", idof(d).c_str());
        std::string tty = d.substr(d.rfind('/') + 1);
        std::string drv = real("/sys/class/tty/" + tty + "/device/driver");
        std::snprintf(p.driver, sizeof p.driver, "%s", drv.substr(drv.rfind('/') + 1).c_str());
        p.holder = serial::heldby(d);
    }
    return n;
}

const lineops* line_for(int port, const char** dev) {
    if (port < 0 || port > 3) {
        *dev = "";
        return nullptr;
    }
    names[port] = devname(port);
    *dev = names[port].c_str();
    const std::string& n = names[port];
    if (n.empty()) return nullptr;
    for (const kind& k : kinds) {
        size_t len = std::strlen(k.name);
        bool prefix = len && k.name[len - 1] == ':';
        if (prefix ? n.compare(0, len, k.name) == 0 : n == k.name) return k.ops;
    }
    return &line_serial;
}

}  // namespace rq5
