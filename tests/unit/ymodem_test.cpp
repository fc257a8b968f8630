// The YMODEM batch engine against scripted peers on the virtual clock:
// block 0 both ways, the size that cuts the padding off, several files and
// the end of the batch, a skipped file, repeated and damaged blocks, EOTs,
// failures to keep a file, Esc on a silent line, and the line format.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "../pc/line.h"
#include "dbl/dbl.h"
#include "xmpeer.h"
#include "rq5lib.h"

using namespace rq5;
namespace fs = std::filesystem;

namespace {

std::string randbytes(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = (char)(g() & 0xFF);
    return s;
}

// ---- the far receiver (for the engine's sender) ----

struct ybrecv {
    int port = 0;
    bool naksfirsteot = true;    // NAK to the first EOT of a file, as most receivers do
    bool purges = false;         // drops what came before its answer went, as lrzsz does
    std::vector<std::string> headers;   // the block 0s, as received (payload)
    std::vector<std::string> files;     // the data of each file, padding and all
    std::vector<int> sizes;             // the data blocks' sizes of the last file
    std::string stray;
    int cans = 0;
    bool ended = false;
    // May replace the answer to the k-th block seen (from 0).
    std::function<std::string(int k, const std::string& def)> reply;

    std::string pend;
    int expect = 0, seen = 0, eots = 0;
    uint64_t deaf = 0;   // with purges: what arrives before this tick is dropped

    void start() {
        dbl_peer(port, [this](const std::string& s) { heard(s); });
        dbl_rxat(port, dbl_now() + 1, "C");
    }
    bool mute = false;   // answers nothing from then on
    void answer(const std::string& s) {
        if (s.empty() || mute) return;
        dbl_rxat(port, dbl_now() + 1, s);
        if (purges) deaf = dbl_now() + 1;
    }
    void heard(const std::string& s) {
        if (dbl_now() < deaf) return;
        pend += s;
        while (!pend.empty()) {
            unsigned char h = (unsigned char)pend[0];
            if (h == SOH || h == STX) {
                size_t n = h == STX ? 1024 : 128;
                if (pend.size() < 5 + n) return;
                int num = (unsigned char)pend[1];
                std::string data = pend.substr(3, n);
                bool ok = pend.substr(3 + n, 2) == xmcheck(data, true) && (unsigned char)pend[2] == 255 - num;
                pend.erase(0, 5 + n);
                std::string def = ok && num == (expect & 0xFF) ? "\x06" : "\x15";
                std::string r = reply ? reply(seen, def) : def;
                seen++;
                // After the ACK to a block 0 of a file: the request for the data.
                if (r == "\x06" && num == (expect & 0xFF) && take(data)) r += "C";
                answer(r);
                if (purges) pend.clear();
                continue;
            }
            pend.erase(0, 1);
            if (h == EOT) {
                if (naksfirsteot && eots++ == 0) {
                    answer("\x15");
                } else {
                    eots = 0;
                    expect = 0;
                    answer("\x06" "C");
                }
            } else if (h == CAN) {
                cans++;
            } else {
                stray += (char)h;
            }
        }
    }
    // 1 when the block was a file's block 0.
    bool take(const std::string& data) {
        if (expect == 0) {
            headers.push_back(data);
            if (data[0] == 0) {
                ended = true;
                expect = -1;
                return false;
            }
            files.emplace_back();
            sizes.clear();
            expect = 1;
            return true;
        }
        files.back() += data;
        sizes.push_back((int)data.size());
        expect++;
        return false;
    }
};

// ---- the far sender (for the engine's receiver) ----

struct ybfile {
    std::string header;   // block 0's payload: name, zero byte, the rest
    std::string data;
};

struct ybsend {
    int port = 0;
    std::vector<ybfile> files;
    bool onek = true;
    // May change the k-th transmission (from 0); what it returns goes out.
    std::function<std::string(int k, const std::string& wire)> mangle;

    std::string heard;
    int cans = 0;
    bool done = false;
    int sent = 0;

    enum { wantc0, wantack0, wantcdata, data, eot, wantcend, endack } phase = wantc0;
    size_t file = 0, off = 0;
    int blkn = 0;
    std::string last;

    void start() {
        dbl_peer(port, [this](const std::string& s) { hear(s); });
    }
    void put(const std::string& w0) {
        std::string w = mangle ? mangle(sent, w0) : w0;
        sent++;
        last = w0;
        if (!w.empty()) dbl_rxat(port, dbl_now() + 1, w);
    }
    std::string header0(const std::string& payload) {
        std::string p = payload;
        p.resize(p.size() > 128 ? 1024 : 128, '\0');
        return xmblock(0, p, true);
    }
    std::string datablock() {
        const std::string& d = files[file].data;
        size_t left = d.size() - off;
        size_t n = onek && left > 896 ? 1024 : 128;
        std::string b = d.substr(off, n);
        b.resize(n, 0x1A);
        return xmblock(blkn, b, true);
    }
    void hear(const std::string& s) {
        heard += s;
        for (unsigned char c : s) {
            if (c == CAN) {
                if (++cans >= 2) done = true;
                continue;
            }
            if (done) continue;
            switch (phase) {
            case wantc0:
                if (c != 'C') break;
                if (file < files.size()) {
                    put(header0(files[file].header));
                    phase = wantack0;
                } else {
                    put(header0(""));
                    phase = endack;
                }
                break;
            case wantack0:
                if (c == ACK) phase = wantcdata;
                else if (c == NAK || c == 'C') put(last);
                break;
            case wantcdata:
                if (c != 'C') break;
                off = 0;
                blkn = 1;
                if (files[file].data.empty()) {
                    put("\x04");
                    phase = eot;
                } else {
                    put(datablock());
                    phase = data;
                }
                break;
            case data:
                if (c == ACK) {
                    off += blkn == 0 ? 0 : (last[0] == STX ? 1024 : 128);
                    blkn++;
                    if (off >= files[file].data.size()) {
                        put("\x04");
                        phase = eot;
                    } else {
                        put(datablock());
                    }
                } else if (c == NAK) {
                    put(last);
                }
                break;
            case eot:
                if (c == NAK) {
                    put("\x04");
                } else if (c == ACK) {
                    file++;
                    phase = wantc0;
                }
                break;
            case wantcend:
                break;
            case endack:
                if (c == ACK) done = true;
                else if (c == NAK || c == 'C') put(last);
                break;
            }
        }
    }
};

ybfile yfile(const std::string& name, const std::string& data, const std::string& info = "") {
    std::string i = info.empty() ? std::to_string(data.size()) + " 13411123456" : info;
    return {name + std::string(1, '\0') + i, data};
}

// ---- the hooks, recording ----

struct opened {
    std::string name;
    long long size, mtime;
    int index;
};
std::vector<opened> opens;
std::vector<std::pair<std::string, int>> closes;   // what each file held, and ok
std::vector<std::pair<std::string, int>> sents;
std::vector<std::string> skipnames;                // open says skip for these
int closefails;                                    // close says it cannot keep the file
int polls, abortat;
std::map<FILE*, std::string> paths;
fs::path tmpdir;

int onpoll() { return ++polls == abortat; }
FILE* onopen(bfile* f, long long* resume) {
    EXPECT_EQ(*resume, 0) << "YMODEM cannot resume";
    opens.push_back({f->name, f->size, f->mtime, f->index});
    for (auto& s : skipnames)
        if (s == f->name) return nullptr;
    std::string p = (tmpdir / ("f" + std::to_string(opens.size()))).string();
    FILE* fp = std::fopen(p.c_str(), "wb+");
    paths[fp] = p;
    return fp;
}
int onclose(FILE* fp, const bfile*, int ok) {
    std::fclose(fp);
    std::ifstream in(paths[fp], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    closes.push_back({ss.str(), ok});
    return closefails ? -1 : 0;
}
void onsent(const bfile* f, int ok) { sents.push_back({f->name, ok}); }

class Ymodem : public ::testing::Test {
protected:
    bhooks h{};
    void SetUp() override {
        dbl_reset(1000);
        dbl_lineinit(0, 9600, 0x1A);   // 7E1: the engine goes to 8N1 and back
        v24setintr(0);
        opens.clear();
        closes.clear();
        sents.clear();
        skipnames.clear();
        paths.clear();
        closefails = polls = abortat = 0;
        tmpdir = fs::temp_directory_path() /
                 ("rq5ym_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(tmpdir);
        fs::create_directories(tmpdir);
        h.abort = onpoll;
        h.open = onopen;
        h.close = onclose;
        h.sent = onsent;
    }
    void TearDown() override {
        dbl_peer(0, nullptr);
        v24clintr(0);
        fs::remove_all(tmpdir);
    }
    void lineback() {
        dbl_linestate l = dbl_line(0);
        EXPECT_EQ(l.lcr, 0x1A) << "the line format is restored";
    }
    std::string make(const std::string& name, const std::string& data) {
        std::string p = (tmpdir / name).string();
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
    int recv(ybsend& s) {
        s.start();
        int r = v24rcvymodem(0, &h);
        lineback();
        return r;
    }
    int send(ybrecv& r, std::vector<std::string> paths, int onek) {
        std::vector<const char*> v;
        for (auto& p : paths) v.push_back(p.c_str());
        r.start();
        int res = v24sendymodem(0, v.data(), (int)v.size(), onek, &h);
        lineback();
        return res;
    }
};

// ---- receiver ----

// What block 0 says: the name, the size and the time, as far as they are
// there; the file holds no more than the size.
TEST_F(Ymodem, ReceiverReadsBlockZero) {
    struct {
        const char* what;
        std::string info;
        long long size, mtime;
        size_t kept;
    } cases[] = {
        {"size and time", "300 13411123456", 300, 013411123456, 300},
        {"lrzsz's full line", "300 13411123456 100644 0 3 900", 300, 013411123456, 300},
        {"size alone", "300", 300, 0, 300},
        {"nothing but the name", "", -1, 0, 384},
        {"a size that is no number", "x12", -1, 0, 384},
        {"a size beyond the data", "1000", 1000, 0, 384},
        {"a size past 4 GiB", "4294967297 0", 4294967297LL, 0, 384},
    };
    for (auto& c : cases) {
        SetUp();
        ybsend s;
        std::string data = randbytes(300, 1);
        ybfile f{std::string("name.bin") + '\0' + c.info, data};
        s.files = {f};
        s.onek = false;
        int r = recv(s);
        ASSERT_EQ(opens.size(), 1u) << c.what;
        EXPECT_EQ(opens[0].name, "name.bin") << c.what;
        EXPECT_EQ(opens[0].size, c.size) << c.what;
        EXPECT_EQ(opens[0].mtime, c.mtime) << c.what;
        ASSERT_EQ(closes.size(), 1u) << c.what;
        std::string want = data;
        want.resize(c.kept, 0x1A);
        bool whole = c.size < 0 || c.size <= (long long)data.size();
        EXPECT_EQ(closes[0].first, want) << c.what;
        EXPECT_EQ(closes[0].second, whole ? 1 : 0) << c.what;
        EXPECT_EQ(r, whole ? 0 : 2) << c.what;
        EXPECT_EQ(s.done, true) << c.what;
        TearDown();
    }
}

// Three files of every kind of length, 1K and 128-byte blocks mixed, then
// the empty block 0: each file exact, in its order, the batch done.
TEST_F(Ymodem, ReceiverTakesABatch) {
    ybsend s;
    s.files = {yfile("a", randbytes(1025, 2)), yfile("empty", ""), yfile("long name with blanks.txt", randbytes(4000, 3)),
               yfile("b", randbytes(127, 4))};
    EXPECT_EQ(recv(s), 0);
    ASSERT_EQ(closes.size(), 4u);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(opens[i].name, s.files[i].header.substr(0, s.files[i].header.find('\0')));
        EXPECT_EQ(opens[i].index, (int)i + 1);
        EXPECT_EQ(closes[i].first, s.files[i].data) << i;
        EXPECT_EQ(closes[i].second, 1);
    }
    EXPECT_TRUE(s.done);
    EXPECT_EQ(s.cans, 0);
}

// A name longer than fits in 128 bytes comes in a 1024-byte block 0.
TEST_F(Ymodem, ReceiverTakesALongBlockZero) {
    ybsend s;
    std::string name(200, 'n');
    s.files = {yfile(name, "abc")};
    EXPECT_EQ(recv(s), 0);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].name, name);
    EXPECT_EQ(closes[0].first, "abc");
}

// A skipped file is read to its end and dropped; the next one comes.
TEST_F(Ymodem, ReceiverSkipsAFile) {
    ybsend s;
    s.files = {yfile("skip.me", randbytes(3000, 5)), yfile("keep.me", randbytes(200, 6))};
    skipnames = {"skip.me"};
    EXPECT_EQ(recv(s), 0);
    ASSERT_EQ(opens.size(), 2u);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].first, s.files[1].data);
}

// Damage on the way: a block with a bad check is asked for again, a block 0
// whose ACK was lost comes again and opens no second file, a block lost
// altogether is asked for after the line was quiet.
TEST_F(Ymodem, ReceiverRecoversFromDamage) {
    struct {
        const char* what;
        std::function<std::string(int k, const std::string& w)> mangle;
    } cases[] = {
        {"a data block's check", [](int k, const std::string& w) {
             std::string x = w;
             if (k == 2) x[x.size() - 1] ^= 1;
             return x;
         }},
        {"block 0 twice", [](int k, const std::string& w) { return k == 0 ? w + w : w; }},
        {"a data block lost", [](int k, const std::string& w) { return k == 3 ? std::string() : w; }},
        {"block 0 lost", [](int k, const std::string& w) { return k == 0 ? std::string() : w; }},
        {"an EOT lost", [](int k, const std::string& w) { return w == "\x04" && k < 9 ? std::string() : w; }},
    };
    for (auto& c : cases) {
        SetUp();
        ybsend s;
        s.files = {yfile("a", randbytes(3500, 7)), yfile("b", randbytes(100, 8))};
        s.mangle = c.mangle;
        EXPECT_EQ(recv(s), 0) << c.what;
        ASSERT_EQ(opens.size(), 2u) << c.what;
        ASSERT_EQ(closes.size(), 2u) << c.what;
        EXPECT_EQ(closes[0].first, s.files[0].data) << c.what;
        EXPECT_EQ(closes[1].first, s.files[1].data) << c.what;
        TearDown();
    }
}

// An EOT before the announced size: asked for again, and when it comes
// again the file is short: it fails at both ends.
TEST_F(Ymodem, ReceiverShortFileFails) {
    ybsend s;
    s.files = {yfile("a", randbytes(300, 9), "5000 0")};
    EXPECT_EQ(recv(s), 2);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].second, 0);
    EXPECT_GE(s.cans, 2);
}

// A file that cannot be kept fails the transfer at both ends, before its
// EOT is acknowledged.
TEST_F(Ymodem, ReceiverCannotKeepAFile) {
    ybsend s;
    s.files = {yfile("a", randbytes(300, 10)), yfile("b", "x")};
    closefails = 1;
    EXPECT_EQ(recv(s), 4);
    EXPECT_EQ(closes.size(), 1u);
    EXPECT_GE(s.cans, 2);
    EXPECT_EQ(s.file, 0u) << "the sender never had its EOT acknowledged";
}

// Esc while the sender is silent: the receiver stops within a second and
// tells the far end.
TEST_F(Ymodem, ReceiverAbortsOnASilentLine) {
    dbl_peer(0, [](const std::string&) {});
    abortat = 3;
    uint64_t t0 = dbl_now();
    EXPECT_EQ(v24rcvymodem(0, &h), 2);
    EXPECT_LE(dbl_now() - t0, 3 * 18u + 18) << "one poll a second at the least";
    EXPECT_NE(dbl_tx(0).find("\x18\x18"), std::string::npos);
    lineback();
}

// A sender that began and then falls silent, in a file or between two,
// ends the receive with 6 within 30 s of its last valid block, with
// nothing of the file kept; the sender's retries are not waited out.
TEST_F(Ymodem, ReceiverEndsWhenTheSenderGoesQuiet) {
    for (bool between : {false, true}) {
        SCOPED_TRACE(between ? "before the second file" : "mid-file");
        SetUp();
        ybsend s;
        s.files = {yfile("a", randbytes(3000, 12)), yfile("b", randbytes(3000, 13))};
        uint64_t cut = 0;
        int zeros = 0;
        bool quiet = false;
        s.mangle = [&](int k, const std::string& w) {
            bool zero = w.size() > 2 && w[0] == SOH && w[1] == 0;
            zeros += zero;
            if (!quiet && (between ? zero && zeros == 2 : k == 3)) {
                quiet = true;
                cut = dbl_now();
            }
            return quiet ? std::string() : w;
        };
        EXPECT_EQ(recv(s), 6);
        uint64_t secs = (dbl_now() - cut) * 10 / 182;
        EXPECT_GE(secs, 29u);
        EXPECT_LE(secs, 33u);
        ASSERT_FALSE(closes.empty());
        EXPECT_EQ(closes.back().second, between ? 1 : 0) << "the file cut off is not kept";
        EXPECT_GE(s.cans, 2) << "the sender is told";
        TearDown();
    }
}

// Two CANs from the sender end the transfer; a single one is line noise.
TEST_F(Ymodem, ReceiverStopsOnTwoCans) {
    ybsend s;
    s.files = {yfile("a", randbytes(3000, 11))};
    s.mangle = [](int k, const std::string& w) { return k == 2 ? std::string("\x18\x18") : w; };
    EXPECT_EQ(recv(s), 2);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].second, 0);
}

// ---- sender ----

// Block 0 carries the last part of the name, the size in decimal and the
// time in octal; the data goes in 1K blocks while more than 896 bytes are
// left (with -k), the tail in 128-byte blocks filled with 1Ah; the empty
// block 0 ends the batch.
TEST_F(Ymodem, SenderBlocks) {
    std::string a = randbytes(2100, 12), b = randbytes(0, 0), c = randbytes(128, 13);
    std::string pa = make("a.bin", a), pb = make("b.bin", b), pc = make("c.bin", c);
    long long ta = pc_fmtime(pa.c_str());
    for (int onek : {1, 0}) {
        ybrecv r;
        EXPECT_EQ(send(r, {pa, pb, pc}, onek), 0);
        ASSERT_EQ(r.headers.size(), 4u);
        char info[64];
        std::snprintf(info, sizeof info, "2100 %llo", (unsigned long long)ta);
        EXPECT_EQ(r.headers[0].substr(0, 6 + std::strlen(info)), std::string("a.bin") + '\0' + info);
        EXPECT_EQ(r.headers[0][6 + std::strlen(info)], '\0');
        EXPECT_EQ(r.headers[1].substr(0, 8), std::string("b.bin") + '\0' + "0 ");
        EXPECT_EQ(r.headers[3], std::string(128, '\0')) << "the end of the batch";
        ASSERT_EQ(r.files.size(), 3u);
        std::string pada = a;
        pada.resize(onek ? 2048 + 128 : 2176, 0x1A);
        EXPECT_EQ(r.files[0].substr(0, 2100), a);
        EXPECT_EQ(r.files[0].size(), onek ? 2048u + 128 : 2176u) << onek;
        EXPECT_EQ(r.files[0], pada);
        EXPECT_EQ(r.files[1], "");
        EXPECT_EQ(r.files[2], c);
        EXPECT_EQ(r.sizes, std::vector<int>{128}) << "a file of 128 bytes goes in one short block";
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(sents.size(), 3u);
        sents.clear();
    }
}

// The sender answers a NAK to its EOT with the EOT again, and a NAK to a
// block with the block again.
TEST_F(Ymodem, SenderRepeatsOnNak) {
    std::string a = randbytes(1500, 14);
    ybrecv r;
    r.reply = [](int k, const std::string& def) { return k == 1 || k == 2 ? std::string("\x15") : def; };
    EXPECT_EQ(send(r, {make("a", a)}, 1), 0);
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].substr(0, 1500), a);
    EXPECT_EQ(r.seen, 1 + 2 + 5 + 1) << "block 0, two NAKs, 1024 + 4 x 128 bytes, the end";
}

// A file that cannot be opened ends the batch with result 1; a receiver
// that never answers is given up after ten quiet waits of 10 s.
TEST_F(Ymodem, SenderFailures) {
    ybrecv r;
    EXPECT_EQ(send(r, {(tmpdir / "none").string()}, 1), 1);
    EXPECT_GE(r.cans, 2);
    TearDown();
    SetUp();
    std::string p = make("a", "x");
    const char* v[] = {p.c_str()};
    dbl_peer(0, [](const std::string&) {});
    uint64_t t0 = dbl_now();
    EXPECT_EQ(v24sendymodem(0, v, 1, 1, &h), 2);
    EXPECT_GE(dbl_now() - t0, 10 * 182u);
    EXPECT_LE(dbl_now() - t0, 10 * 182u + 30);
}

// Esc while the receiver is silent (after block 0): within a second, with
// CANs to the far end; the file counts as not sent.
TEST_F(Ymodem, SenderAbortsOnASilentLine) {
    std::string p = make("a", randbytes(5000, 15));
    ybrecv r;
    r.reply = [](int k, const std::string& def) { return k == 0 ? def : std::string(); };
    abortat = 1000000;
    h.stat = [](const bfile*, int) {
        if (abortat == 1000000) abortat = polls + 10;
    };
    uint64_t t0 = dbl_now();
    EXPECT_EQ(send(r, {p}, 1), 2);
    EXPECT_LE(dbl_now() - t0, 11 * 18u + 18);
    EXPECT_GE(r.cans, 2);
    ASSERT_EQ(sents.size(), 1u);
    EXPECT_EQ(sents[0].second, 0);
}

// Esc while a block is on its way to a receiver that clears its input
// after each answer: the CANs sent with the block are lost there, so they
// go again once the line is quiet.
TEST_F(Ymodem, SenderAbortReachesAPurgingReceiver) {
    std::string p = make("a", randbytes(5000, 16));
    ybrecv r;
    r.purges = true;
    abortat = 1000000;
    h.stat = [](const bfile* f, int) {
        if (f->done > 0 && abortat == 1000000) abortat = polls + 2;   // in the next block's wait
    };
    EXPECT_EQ(send(r, {p}, 1), 2);
    EXPECT_GE(r.cans, 2);
}

// ---- every phase ----

// The far end falls silent in one phase of the transfer, and then Esc is
// pressed or the device goes away. Esc acts within a second, whatever the
// engine waits for, and tells the far end with CANs (given up after the
// half second of quiet that lets the second ones through); a device that
// goes ends the transfer within a second with 5 and no CAN sent.
uint64_t stopat;   // the virtual time of the Esc or of the device's going
int escpoll() { return stopat && dbl_now() >= stopat; }

TEST_F(Ymodem, EveryPhaseStopsWithinASecond) {
    enum { receiving, sending };
    struct {
        const char* what;
        int dir;
        int cut;       // the far end's transmission, or block seen, where it falls silent
        bool half;     // ... after sending the first half of it
        bool answer;   // sending: the cut block is still acknowledged
    } cases[] = {
        {"receive, waiting for the start", receiving, 0, false, false},
        {"receive, in block 0", receiving, 0, true, false},
        {"receive, in a data block", receiving, 1, true, false},
        {"receive, waiting for the EOT", receiving, 2, false, false},
        {"receive, waiting for the end of the batch", receiving, 3, false, false},
        {"send, waiting for the start", sending, -1, false, false},
        {"send, block 0 unanswered", sending, 0, false, false},
        {"send, a data block unanswered", sending, 1, false, false},
        {"send, the EOT unanswered", sending, 1, false, true},
        {"send, the end of the batch unanswered", sending, 2, false, false},
    };
    std::string data = randbytes(1000, 17);   // one 1K block
    for (auto& c : cases)
        for (bool esc : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (esc ? ", Esc" : ", gone"));
            TearDown();
            SetUp();
            std::string p = make("a", data);
            stopat = 0;
            h.abort = escpoll;
            auto stopsoon = [esc] {
                stopat = dbl_now() + 5;
                if (!esc) dbl_at(stopat, [] { uart_gone(0, true); });
            };
            std::string tx;   // what the engine sent from the stop on
            auto listen = [&tx](const std::string& s) {
                if (stopat && dbl_now() >= stopat) tx += s;
            };
            ybsend ys;
            ybrecv yr;
            std::function<void(const std::string&)> far;
            int res;
            if (c.dir == receiving) {
                ys.files = {yfile("a", data)};
                ys.mangle = [&](int k, const std::string& w) {
                    if (k < c.cut) return w;
                    if (k == c.cut) stopsoon();
                    return k == c.cut && c.half ? w.substr(0, w.size() / 2) : std::string();
                };
                ys.start();
                dbl_peer(0, [&](const std::string& s) {
                    listen(s);
                    ys.hear(s);
                });
                res = v24rcvymodem(0, &h);
            } else if (c.cut < 0) {
                dbl_peer(0, listen);
                stopsoon();
                const char* v[] = {p.c_str()};
                res = v24sendymodem(0, v, 1, 1, &h);
            } else {
                yr.reply = [&](int k, const std::string& def) {
                    if (k < c.cut) return def;
                    if (k == c.cut) stopsoon();
                    yr.mute = !c.answer;
                    if (c.answer) {
                        yr.answer(def);
                        yr.mute = true;
                    }
                    return std::string();
                };
                yr.start();
                dbl_peer(0, [&](const std::string& s) {
                    listen(s);
                    yr.heard(s);
                });
                const char* v[] = {p.c_str()};
                res = v24sendymodem(0, v, 1, 1, &h);
            }
            uint64_t end = dbl_now();
            ASSERT_NE(stopat, 0u) << "the phase came";
            EXPECT_GE(end, stopat);
            if (esc) {
                EXPECT_EQ(res, 2);
                EXPECT_LE(end - stopat, 18u + 9 + 2) << "a second, and the quiet before the second CANs";
                EXPECT_NE(tx.find("\x18\x18"), std::string::npos) << "the far end told";
            } else {
                EXPECT_EQ(res, 5);
                EXPECT_LE(end - stopat, 18u) << "within a second";
                EXPECT_EQ(tx.find('\x18'), std::string::npos) << "no CAN to a device that is gone";
                uart_gone(0, false);
            }
            lineback();
        }
}

// A line that never falls quiet - noise, or a sender at another speed -
// holds no wait: Esc acts within a second and the far end is told; the
// give-up's wait for a quiet line lasts two seconds at the most.
TEST_F(Ymodem, EscOnALineThatNeverFallsQuiet) {
    for (bool sending : {false, true}) {
        SCOPED_TRACE(sending ? "send" : "receive");
        TearDown();
        SetUp();
        std::string p = make("a", randbytes(5000, 18));
        uint64_t t0 = dbl_now();
        for (int i = 1; i < 3000; i++) dbl_rxat(0, t0 + i, "xxxx");
        stopat = t0 + 100;
        h.abort = escpoll;
        dbl_peer(0, [](const std::string&) {});
        const char* v[] = {p.c_str()};
        int res = sending ? v24sendymodem(0, v, 1, 1, &h) : v24rcvymodem(0, &h);
        EXPECT_EQ(res, 2);
        EXPECT_LE(dbl_now() - t0, 100u + 18 + 36 + 2) << "not the 3000 ticks of the noise";
        EXPECT_NE(dbl_tx(0).find("\x18\x18"), std::string::npos) << "the far end told";
        lineback();
    }
}

}  // namespace
