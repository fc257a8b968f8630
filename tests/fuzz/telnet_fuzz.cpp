// Telnet with com port control against a server that says whatever the
// input says, with the terminal's calls between its reads.
//
// Input: a flags byte (bit 0: ask for port control), then records of an
// op byte and what follows it: op 0-3 a read of the server of the next
// (op byte's high bits + 1) bytes, 4 data from the terminal (as many), 5
// a speed and line bits (4 bytes), 6 DTR and RTS, 7 flow control, 8 a
// purge, 9 a tick some time later.
//
// What must hold: the terminal gets no more bytes than the server sent,
// what goes to the server stays bounded by what the calls ask for, the
// sub-negotiation buffer stays bounded, the line errors lie in order
// within the data, and the data sent comes back unchanged through a
// second parser that has agreed to BINARY.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "telnet.h"

using namespace rq5;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    if (n < 1) return 0;
    telnet t;
    t.portcontrol = d[0] & 1;
    long long now = 0;
    tn_start(&t, now);
    size_t fromserver = 0, i = 1;
    while (i < n) {
        uint8_t op = d[i++];
        size_t len = std::min<size_t>((op >> 4) + 1, n - i);
        switch (op & 15) {
        case 0:
        case 1:
        case 2:
        case 3:
            tn_input(&t, d + i, len);
            fromserver += len;
            i += len;
            break;
        case 4: {
            telnet peer;   // a far end that has agreed to BINARY both ways
            peer.us[TN_BINARY] = peer.him[TN_BINARY] = TN_YES;
            size_t before = t.net.size();
            bool binary = t.us[TN_BINARY] == TN_YES;
            tn_send(&t, d + i, len);
            if (binary) {
                tn_input(&peer, (const uint8_t*)t.net.data() + before, t.net.size() - before);
                if (peer.data != std::string((const char*)d + i, len)) std::abort();
            }
            if (t.net.size() - before > 2 * len) std::abort();
            i += len;
            break;
        }
        case 5:
            if (n - i >= 4) {
                tn_setline(&t, (long)d[i] << 16 | d[i + 1] << 8 | d[i + 2], d[i + 3] & 0x7F);
                i += 4;
            }
            break;
        case 6: tn_setmcr(&t, op >> 4); break;
        case 7: tn_setflow(&t, 1 + (op >> 4) % 3); break;
        case 8: tn_purge(&t, op >> 4); break;
        default:
            now += (op >> 4) * 500;
            tn_tick(&t, now);
            break;
        }
        if (t.data.size() > fromserver || t.sb.size() > 64 || t.said.size() > 1000) std::abort();
        for (size_t k = 0; k < t.errs.size(); k++) {
            const telnet::lineerr& e = t.errs[k];
            if (e.at > t.data.size() || !e.bits || (e.bits & ~0x1E) || (k && e.at <= t.errs[k - 1].at)) std::abort();
        }
        if (t.net.size() > 1 << 20) t.net.clear();
    }
    return 0;
}
