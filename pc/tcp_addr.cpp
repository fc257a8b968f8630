// tcp_addr.cpp - the addresses of TCP lines: "HOST:PORT" and
// "[HOST]:PORT" split and checked as a dial or a listen takes them.
#include <cstdio>
#include <cstdlib>

#include "tcpline.h"

namespace rq5 {

bool tl_split(const std::string& addr, std::string* host, std::string* port) {
    size_t colon;
    if (!addr.empty() && addr[0] == '[') {
        size_t close = addr.find(']');
        if (close == std::string::npos || close + 1 >= addr.size() || addr[close + 1] != ':') return false;
        *host = addr.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = addr.find(':');
        if (colon == std::string::npos || addr.find(':', colon + 1) != std::string::npos) return false;
        *host = addr.substr(0, colon);
    }
    *port = addr.substr(colon + 1);
    return !host->empty() && !port->empty();
}

int tl_portok(const std::string& port, char* err, int errlen) {
    // A service name is refused too: a typing error would be looked up for
    // ever, and the name tells the user nothing.
    if (port.find_first_not_of("0123456789") != std::string::npos) {
        std::snprintf(err, errlen, "port \"%s\": not a number from 1 to 65535", port.c_str());
        return -1;
    }
    if (port.size() <= 5 && std::atol(port.c_str()) >= 1 && std::atol(port.c_str()) <= 65535) return 0;
    std::snprintf(err, errlen, "port %s: not from 1 to 65535", port.c_str());
    return -1;
}

int tl_addrok(const std::string& addr, char* err, int errlen) {
    std::string host, port;
    if (!tl_split(addr, &host, &port)) {
        std::snprintf(err, errlen, "not HOST:PORT");
        return -1;
    }
    return tl_portok(port, err, errlen);
}

}  // namespace rq5
