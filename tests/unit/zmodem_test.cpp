// The ZMODEM engine against scripted peers on the virtual clock: the
// CRC-32, the receiver's and the sender's ways through a batch, recovery,
// resume, skip, the aborts, escaping, and the line format.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "../pc/line.h"
#include "dbl/dbl.h"
#include "unit/zmpeer.h"
#include "../lib/rq5lib.h"

using namespace rq5;
using namespace zm;

namespace {

std::string randbytes(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = (char)(g() & 0xFF);
    return s;
}

// What the dialog's side saw.
struct seen {
    std::vector<bfile> opened;
    std::vector<std::string> closed;    // the contents of files closed complete
    std::vector<int> oks;               // close's ok, in order
    std::vector<std::pair<std::string, int>> sent;
    int maxerr = 0;
    long long resume = 0;               // the offset open gives
    std::string prefix;                 // the bytes the file holds then
    bool skip = false;                  // open skips every file
    int abortat = 0, polls = 0;         // the abort poll says yes at its abortat-th call
    uint64_t stopat = 0;                // ... and from this virtual time on
    bool escopen = false;               // open is left with Esc: null, and the poll says yes
    bool text = false;                  // the files come as text: no resume
    int agains = 0;                     // again was called
    std::vector<std::pair<std::string, int>> refused;
};
seen sn;

FILE* onopen(bfile* f, long long* resume) {
    sn.opened.push_back(*f);
    EXPECT_EQ(*resume, sn.text ? 0 : 1) << "ZMODEM can resume, a text file not";
    if (sn.escopen) sn.abortat = sn.polls + 1;
    if (sn.skip || sn.escopen) return nullptr;
    FILE* fp = std::tmpfile();
    std::fwrite(sn.prefix.data(), 1, sn.prefix.size(), fp);
    *resume = sn.resume;
    return fp;
}
int onclose(FILE* fp, const bfile*, int ok) {
    sn.oks.push_back(ok);
    if (ok) {
        std::rewind(fp);
        std::string s;
        char b[4096];
        size_t n;
        while ((n = std::fread(b, 1, sizeof b, fp)) > 0) s.append(b, n);
        sn.closed.push_back(s);
    }
    std::fclose(fp);
    return 0;
}
void onstat(const bfile*, int errn) { sn.maxerr = std::max(sn.maxerr, errn); }
int onabort() { return ++sn.polls == sn.abortat || (sn.stopat && dbl_now() >= sn.stopat); }
void onsent(const bfile* f, int ok) { sn.sent.push_back({f->name, ok}); }
FILE* onagain(FILE* fp, bfile*) {
    sn.agains++;
    std::fclose(fp);
    return std::tmpfile();
}
void onrefused(const bfile* f, int why) { sn.refused.push_back({f->name, why}); }
const bhooks hooks{onabort, onstat, onopen, onclose, onsent, onagain, onrefused};

class Zmodem : public ::testing::Test {
protected:
    std::vector<std::string> paths;
    std::string dir;   // the sent files', of this run alone
    void SetUp() override {
        if (dir.empty()) dir = dbl_tmpdir("zm");
        dbl_reset(1000);
        dbl_lineinit(0, 9600, 0x1A);   // 7E1: 8N1 during the transfer, 7E1 after it
        v24setintr(0);
        sn = seen{};
    }
    void TearDown() override {
        dbl_peer(0, nullptr);
        v24clintr(0);
        for (auto& p : paths) std::remove(p.c_str());
    }
    ~Zmodem() override { std::filesystem::remove_all(dir); }
    void lineback() { EXPECT_EQ(dbl_line(0).lcr, 0x1A) << "the line format is restored"; }
    int recv(zsender& s) {
        s.start();
        int r = v24rcvzmodem(0, &hooks);
        lineback();
        return r;
    }
    // Files in the temporary directory, sent by the engine.
    int send(zreceiver& z, const std::vector<zfile>& fs) {
        std::vector<const char*> names;
        for (const zfile& f : fs) {
            std::string p = dir + "/" + f.name;
            FILE* fp = std::fopen(p.c_str(), "wb");
            std::fwrite(f.data.data(), 1, f.data.size(), fp);
            std::fclose(fp);
            paths.push_back(p);
        }
        for (auto& p : paths) names.push_back(p.c_str());
        z.start();
        int r = v24sendzmodem(0, names.data(), (int)names.size(), &hooks);
        lineback();
        return r;
    }
};

std::vector<zfile> batch() {
    std::vector<zfile> v;
    for (size_t n : {0, 1, 1023, 1024, 1025, 70000}) v.push_back({"f" + std::to_string(n), randbytes(n, (unsigned)n)});
    return v;
}

}  // namespace

TEST(Crc32, CheckValueAndBlocks) {
    uint32_t r = blkcrc32(0xFFFFFFFFu, (const unsigned char*)"123456789", 9);
    EXPECT_EQ(~r, 0xCBF43926u);
    std::string d = randbytes(1100, 3);
    const auto* p = (const unsigned char*)d.data();
    for (int n : {0, 1, 7, 8, 9, 17, 1024, 1029}) {
        uint32_t a = 0x12345678u;
        for (int i = 0; i < n; i++) a = updcrc32(a, p[i]);
        EXPECT_EQ(blkcrc32(0x12345678u, p, n), a) << n << " bytes";
    }
    EXPECT_EQ(~blkcrc32(0xFFFFFFFFu, p, 1100), crc32(d)) << "against the bitwise register";
}

// ---- the receiver ----

// Every header kind and escaping a sender may choose: the files come exact,
// with their names, sizes and places in the batch.
TEST_F(Zmodem, ReceiverTakesABatch) {
    struct mode {
        int kind;
        bool ctl;
        int len;
    } modes[] = {{'C', false, 1024}, {'A', false, 1024}, {'C', true, 1024}, {'A', true, 333}, {'C', false, 8192}};
    for (const mode& m : modes) {
        SCOPED_TRACE(testing::Message() << (char)m.kind << " ctl " << m.ctl << " len " << m.len);
        SetUp();
        zsender s;
        s.files = batch();
        s.kind = m.kind;
        s.ctl = m.ctl;
        s.len = m.len;
        EXPECT_EQ(recv(s), 0);
        EXPECT_TRUE(s.over) << "the sender heard ZFIN";
        ASSERT_EQ(sn.closed.size(), s.files.size());
        for (size_t i = 0; i < s.files.size(); i++) {
            EXPECT_TRUE(sn.closed[i] == s.files[i].data) << s.files[i].name;
            EXPECT_STREQ(sn.opened[i].name, s.files[i].name.c_str());
            EXPECT_EQ(sn.opened[i].size, (long long)s.files[i].data.size());
            EXPECT_EQ(sn.opened[i].index, (int)i + 1);
            EXPECT_EQ(sn.opened[i].count, (int)s.files.size());
        }
        EXPECT_EQ(sn.maxerr, 0);
        TearDown();
    }
}

// A damaged byte anywhere in the data: the receiver asks for the data again
// from the last good subpacket's end, and the file comes exact.
TEST_F(Zmodem, ReceiverRecoversFromDamage) {
    std::string data = randbytes(20000, 5);
    for (size_t at : {40, 5000, 9000, 19990}) {
        SCOPED_TRACE(at);
        SetUp();
        zsender s;
        s.files = {{"d.bin", data}};
        s.mangle = [&](int k, std::string w) {
            if (k == 2 && w.size() > at) w[at] ^= 0x21;   // the first ZDATA transmission
            return w;
        };
        EXPECT_EQ(recv(s), 0);
        ASSERT_EQ(sn.closed.size(), 1u);
        EXPECT_TRUE(sn.closed[0] == data);
        int rpos = 0;
        for (const zm::frame& f : s.heard)
            if (f.type == ZRPOS) rpos++;
        EXPECT_EQ(rpos, 2) << "once at the start, once after the damage";
        EXPECT_EQ(sn.maxerr, 1);
        TearDown();
    }
}

// A ZFILE that came twice (a sender that tired of waiting for the answer)
// is answered twice, and the sender goes back behind what the receiver
// has: it is told at once where to go on, not after a time-out.
TEST_F(Zmodem, ReceiverSendsABehindSenderOn) {
    std::string data = randbytes(20000, 9);
    zsender s;
    s.files = {{"t.bin", data}};
    s.mangle = [&](int k, std::string w) {
        if (k == 1) return w + w;
        if (k == 2) return binhdr('C', ZDATA, 0) + subpacket(data.substr(0, 8000), ZCRCE, true);
        return w;
    };
    uint64_t t0 = dbl_now();
    EXPECT_EQ(recv(s), 0);
    EXPECT_LT(dbl_now() - t0, 18u) << "within a second";
    ASSERT_EQ(sn.closed.size(), 1u);
    EXPECT_TRUE(sn.closed[0] == data);
    bool told = false;
    for (const zm::frame& f : s.heard) told |= f.type == ZRPOS && f.pos == 8000;
    EXPECT_TRUE(told) << "ZRPOS with the receiver's position";
}

TEST_F(Zmodem, ReceiverResumesAtTheOffsetGiven) {
    std::string data = randbytes(10000, 6);
    sn.resume = 4096;
    sn.prefix = data.substr(0, 4096);
    zsender s;
    s.files = {{"r.bin", data}};
    EXPECT_EQ(recv(s), 0);
    ASSERT_GE(s.heard.size(), 2u);
    bool asked = false;
    for (const zm::frame& f : s.heard) asked |= f.type == ZRPOS && f.pos == 4096;
    EXPECT_TRUE(asked) << "ZRPOS with the offset";
    ASSERT_EQ(sn.closed.size(), 1u);
    EXPECT_TRUE(sn.closed[0] == data);
}

TEST_F(Zmodem, ReceiverSkipsWhatTheDialogRefuses) {
    sn.skip = true;
    zsender s;
    s.files = batch();
    EXPECT_EQ(recv(s), 0);
    EXPECT_EQ(sn.opened.size(), s.files.size());
    EXPECT_TRUE(sn.closed.empty());
    int skips = 0;
    for (const zm::frame& f : s.heard) skips += f.type == ZSKIP;
    EXPECT_EQ(skips, (int)s.files.size());
}

// The sender's CANs, the user's Esc, and a silent line end the transfer
// with 2 and the open file not kept; Esc tells the sender with CANs.
TEST_F(Zmodem, ReceiverWaysOut) {
    std::string data = randbytes(50000, 7);
    {
        zsender s;
        s.files = {{"c.bin", data}};
        s.mangle = [](int k, std::string w) { return k == 2 ? w.substr(0, 9000) + std::string(8, CAN) : w; };
        EXPECT_EQ(recv(s), 2);
        EXPECT_EQ(sn.oks, std::vector<int>{0});
    }
    TearDown();
    SetUp();
    {
        zsender s;
        s.files = {{"e.bin", data}};
        sn.abortat = 10;
        EXPECT_EQ(recv(s), 2);
        EXPECT_EQ(sn.oks, std::vector<int>{0});
        std::string tx = dbl_tx(0);
        EXPECT_NE(tx.find(std::string(5, CAN)), std::string::npos) << "the sender is told";
    }
    TearDown();
    SetUp();
    {
        uint64_t t0 = dbl_now();
        EXPECT_EQ(v24rcvzmodem(0, &hooks), 2);
        uint64_t secs = (dbl_now() - t0) / 18;
        EXPECT_GE(secs, 150u);
        EXPECT_LE(secs, 260u) << "ZRINIT every 10 s, then it gives up";
        std::string tx = dbl_tx(0);
        EXPECT_GE((int)(tx.size() / hexhdr(ZRINIT, 0).size()), 19) << "ZRINIT asked for again";
        lineback();
    }
}

// A command from the far end is answered ZCOMPL and not run; free space
// is told.
// A resume goes on from the part held only when its CRC is the sender's;
// else the file comes whole into the one that again gives.
TEST_F(Zmodem, ReceiverChecksThePartItResumes) {
    std::string data = randbytes(10000, 16);
    std::string other = data.substr(0, 4096);
    other[100] ^= 1;
    for (bool same : {true, false}) {
        SCOPED_TRACE(same ? "same part" : "a part that differs");
        SetUp();
        sn.resume = 4096;
        sn.prefix = same ? data.substr(0, 4096) : other;
        zsender s;
        s.files = {{"r.bin", data}};
        EXPECT_EQ(recv(s), 0);
        bool asked = false;
        for (const zm::frame& f : s.heard) asked |= f.type == ZCRC && f.pos == 4096;
        EXPECT_TRUE(asked) << "ZCRC over the part held";
        EXPECT_EQ(sn.agains, same ? 0 : 1);
        ASSERT_EQ(sn.closed.size(), 1u);
        EXPECT_TRUE(sn.closed[0] == data) << "the result is exact";
        TearDown();
    }
}

// A sender that began and then falls silent ends the receive with 6
// within 30 s of the last valid frame, with nothing of the file kept.
TEST_F(Zmodem, ReceiverEndsWhenTheSenderGoesQuiet) {
    std::string data = randbytes(50000, 17);
    for (int keep : {0, 1}) {
        SCOPED_TRACE(keep ? "mid-subpacket" : "after ZFILE");
        SetUp();
        zsender s;
        s.files = {{"q.bin", data}, {"q2.bin", data}};
        uint64_t cut = 0;
        s.mangle = [&](int k, std::string w) {
            if (k < 2) return w;
            if (k == 2) cut = dbl_now();
            return k == 2 && keep ? w.substr(0, w.size() / 2) : std::string();
        };
        EXPECT_EQ(recv(s), 6);
        uint64_t secs = (dbl_now() - cut) * 10 / 182;
        EXPECT_GE(secs, 29u);
        EXPECT_LE(secs, 33u);
        EXPECT_EQ(sn.oks, std::vector<int>{0}) << "the file is not kept";
        EXPECT_NE(dbl_tx(0).find(std::string(5, CAN)), std::string::npos) << "the sender is told";
        TearDown();
    }
}

// Esc at the question (open gives null and the poll says stop) ends the
// whole batch with CANs, not a skip: the next file is never offered.
TEST_F(Zmodem, ReceiverEscAtTheQuestionCancelsTheBatch) {
    sn.escopen = true;
    zsender s;
    s.files = {{"a.bin", randbytes(3000, 1)}, {"b.bin", randbytes(3000, 2)}};
    EXPECT_EQ(recv(s), 2);
    EXPECT_EQ(sn.opened.size(), 1u);
    for (const zm::frame& f : s.heard) EXPECT_NE(f.type, ZSKIP);
    EXPECT_NE(dbl_tx(0).find(std::string(5, CAN)), std::string::npos);
}

// What the sender asks for an existing file (sz -p, -y, -+), the mode it
// tells, and a text file (sz -a) whose CR LFs become LFs, also where a
// subpacket ends between the CR and the LF.
TEST_F(Zmodem, ReceiverTakesTheSendersAsks) {
    struct {
        uint32_t flags;
        int asks;
        std::string data, kept;
    } cases[] = {
        {0x01u << 24, 0, "a\r\nb", "a\r\nb"},
        {0x01u << 24 | 7u << 16, 'p', "x", "x"},
        {0x01u << 24 | 4u << 16, 'y', "x", "x"},
        {0x01u << 24 | 3u << 16, 'a', "x", "x"},
        {0x02u << 24, 0, "line1\r\nline2\r\n\r\rx\r", "line1\nline2\n\r\rx\r"},
        {0x02u << 24, 0, "abcde\r\nfghij\r", "abcde\nfghij\r"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags);
        SetUp();
        zsender s;
        s.len = 6;
        s.zflags = c.flags;
        s.info = " 0 100640 0 ";
        s.files = {{"t.txt", c.data}};
        sn.text = c.flags >> 24 == 2;
        EXPECT_EQ(recv(s), 0);
        ASSERT_EQ(sn.opened.size(), 1u);
        EXPECT_EQ(sn.opened[0].asks, c.asks);
        EXPECT_EQ(sn.opened[0].mode, 0640);
        ASSERT_EQ(sn.closed.size(), 1u);
        EXPECT_EQ(sn.closed[0], c.kept);
        TearDown();
    }
}

// Positions are 32 bits: a file of 4 GiB or more is refused before it is
// opened, and the batch goes on; so is a size of more digits than any
// number holds.
TEST_F(Zmodem, ReceiverRefusesFilesOf4GiB) {
    for (const char* more : {"", "999999999999999999999"}) {
        SCOPED_TRACE(more);
        SetUp();
        zsender s;
        s.size = (1LL << 32) + 1;
        s.info = more + s.info;   // digits after the size's own
        s.files = {{"big.bin", "x"}};
        EXPECT_EQ(recv(s), 0);
        EXPECT_TRUE(sn.opened.empty());
        EXPECT_EQ(sn.refused, (std::vector<std::pair<std::string, int>>{{"big.bin", BTOOBIG}}));
        bool skipped = false;
        for (const zm::frame& f : s.heard) skipped |= f.type == ZSKIP;
        EXPECT_TRUE(skipped);
        TearDown();
    }
}

TEST_F(Zmodem, ReceiverRefusesCommands) {
    zsender s;
    s.files = {};
    s.mangle = [](int k, std::string w) {
        if (k == 0) w += binhdr('C', ZCOMMAND, 0) + subpacket(std::string("rm -rf x") + '\0', ZCRCW, true);
        return w;
    };
    EXPECT_EQ(recv(s), 0);
    bool compl_ = false;
    for (const zm::frame& f : s.heard) compl_ |= f.type == ZCOMPL;
    EXPECT_TRUE(compl_);
}

// ---- the sender ----

// CRC-32 when the receiver can check it, CRC-16 when not; either way the
// files come exact under their last name part, and sent tells each.
TEST_F(Zmodem, SenderSendsABatch) {
    for (int flags : {0x23, 0x03}) {
        SCOPED_TRACE(flags);
        SetUp();
        zreceiver z;
        z.flags = flags;
        auto fs = batch();
        EXPECT_EQ(send(z, fs), 0);
        EXPECT_TRUE(z.over);
        ASSERT_EQ(z.files.size(), fs.size());
        for (size_t i = 0; i < fs.size(); i++) {
            EXPECT_EQ(z.files[i].name, fs[i].name);
            EXPECT_TRUE(z.files[i].data == fs[i].data) << fs[i].name;
            std::string sizef = z.infos[i].substr(z.infos[i].find('\0') + 1);
            EXPECT_EQ(std::stoll(sizef), (long long)fs[i].data.size()) << "the size after the name";
            EXPECT_EQ(sn.sent[i], std::make_pair(fs[i].name, 1));
        }
        for (const zm::frame& f : z.heard) {
            if (f.type == ZDATA) {
                EXPECT_EQ(f.kind, flags & 0x20 ? 'C' : 'A');
            }
        }
        TearDown();
        paths.clear();
    }
}

// The answers to the last ZCRCQs come only after the file's end: one ZEOF
// and one ZFIN all the same, not one again for each late ZACK. The window
// has grown to its widest by then (asks every 256 KiB), and what is held
// back stays inside it.
TEST_F(Zmodem, SenderTakesLateAnswersAtTheEnd) {
    zreceiver z;
    z.lateacks = 900000;
    std::string data = randbytes(1536 * 1024, 11);
    EXPECT_EQ(send(z, {{"late.bin", data}}), 0);
    ASSERT_EQ(z.files.size(), 1u);
    EXPECT_TRUE(z.files[0].data == data);
    auto count = [&](int type) {
        return std::count_if(z.heard.begin(), z.heard.end(), [&](const zm::frame& f) { return f.type == type; });
    };
    EXPECT_EQ(count(ZEOF), 1);
    EXPECT_EQ(count(ZFIN), 1);
    EXPECT_GE(z.late, 2) << "ZACKs were held back";
    EXPECT_TRUE(z.over);
}

// A receiver that asks for every control character escaped gets none raw
// inside frames.
TEST_F(Zmodem, SenderEscapesControlsWhenAsked) {
    zreceiver z;
    z.flags = 0x23 | 0x40;
    std::string all;
    for (int i = 0; i < 4096; i++) all += (char)(i & 0xFF);
    EXPECT_EQ(send(z, {{"ctl.bin", all}}), 0);
    ASSERT_EQ(z.files.size(), 1u);
    EXPECT_TRUE(z.files[0].data == all);
    EXPECT_FALSE(z.dec.rawctl);
}

// A ZRPOS in the stream: the data again from there, in shorter
// subpackets, then longer again; the file exact.
TEST_F(Zmodem, SenderGoesBackOnZrpos) {
    zreceiver z;
    z.damage = [](int k) { return k == 5; };
    std::string data = randbytes(200000, 8);
    EXPECT_EQ(send(z, {{"g.bin", data}}), 0);
    ASSERT_EQ(z.files.size(), 1u);
    EXPECT_TRUE(z.files[0].data == data);
    ASSERT_GT(z.sublens.size(), 10u);
    EXPECT_EQ(z.sublens[0], 1024);
    bool shorter = false;
    for (size_t i = 6; i < z.sublens.size(); i++) shorter |= z.sublens[i] == 512;
    EXPECT_TRUE(shorter) << "shorter subpackets after the error";
    EXPECT_EQ(*std::max_element(z.sublens.begin() + 6, z.sublens.end()), 1024) << "and longer again";
}

// A receiver with a buffer gets ZCRCW before it is full and a fresh ZDATA
// after each ZACK; one that skips a file gets the next, and resume
// positions are honoured.
TEST_F(Zmodem, SenderHonoursTheReceiver) {
    {
        zreceiver z;
        z.bufsize = 4096;
        std::string data = randbytes(30000, 9);
        EXPECT_EQ(send(z, {{"b.bin", data}}), 0);
        ASSERT_EQ(z.files.size(), 1u);
        EXPECT_TRUE(z.files[0].data == data);
        int since = 0;
        for (size_t i = 0; i < z.ends.size(); i++) {
            since += z.sublens[i];
            EXPECT_LE(since, 4096) << "subpacket " << i;
            if (z.ends[i] == ZCRCW) since = 0;
        }
    }
    TearDown();
    paths.clear();
    SetUp();
    {
        zreceiver z;
        z.onfile = [](int k, const std::string&) { return k == 0 ? -1L : k == 1 ? 1000L : 0L; };
        auto fs = std::vector<zfile>{{"s1", randbytes(5000, 1)}, {"s2", randbytes(5000, 2)}};
        EXPECT_EQ(send(z, fs), 0);
        ASSERT_EQ(z.files.size(), 1u);
        EXPECT_EQ(z.files[0].name, "s2");
        EXPECT_TRUE(z.files[0].data.substr(1000) == fs[1].data.substr(1000)) << "from the position asked";
        EXPECT_EQ(sn.sent, (std::vector<std::pair<std::string, int>>{{"s1", BSKIPPED}, {"s2", BDONE}})) << "the skip told as one";
    }
}

// ZCRC is answered with the CRC-32 of the length asked (0: the whole
// file), and the ZFILE tells the file's mode.
TEST_F(Zmodem, SenderAnswersZcrcAndTellsTheMode) {
    std::string data = randbytes(5000, 18);
    for (long len : {1000L, 0L}) {
        SCOPED_TRACE(len);
        TearDown();
        paths.clear();
        SetUp();
        zreceiver z;
        z.crclen = len;
        std::vector<const char*> names;
        std::string p = dir + "/m.bin";
        FILE* fp = std::fopen(p.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), fp);
        std::fclose(fp);
        std::filesystem::permissions(p, std::filesystem::perms(0640));
        paths.push_back(p);
        const char* n = p.c_str();
        z.start();
        EXPECT_EQ(v24sendzmodem(0, &n, 1, &hooks), 0);
        ASSERT_EQ(z.crcs.size(), 1u);
        EXPECT_EQ(z.crcs[0], crc32(len ? data.substr(0, len) : data));
        ASSERT_EQ(z.files.size(), 1u);
        EXPECT_TRUE(z.files[0].data == data) << "the file goes after the ZCRC";
        ASSERT_EQ(z.infos.size(), 1u);
        EXPECT_NE(z.infos[0].find(" 100640 "), std::string::npos) << z.infos[0].substr(z.infos[0].find('\0') + 1);
    }
}

// A file of 4 GiB or more is refused before anything is sent; with no
// other file the transfer does not begin.
TEST_F(Zmodem, SenderRefusesFilesOf4GiB) {
    std::string big = dir + "/big.bin", small = dir + "/small.bin";
    for (const std::string& p : {big, small}) {
        FILE* fp = std::fopen(p.c_str(), "wb");
        std::fputs("abc", fp);
        std::fclose(fp);
        paths.push_back(p);
    }
    std::filesystem::resize_file(big, (1ULL << 32) + 1);   // sparse
    {
        const char* names[] = {big.c_str()};
        EXPECT_EQ(v24sendzmodem(0, names, 1, &hooks), 0);
        EXPECT_EQ(dbl_tx(0), "") << "nothing sent";
        EXPECT_EQ(sn.refused.size(), 1u);
    }
    sn = seen{};
    {
        zreceiver z;
        z.start();
        const char* names[] = {big.c_str(), small.c_str()};
        EXPECT_EQ(v24sendzmodem(0, names, 2, &hooks), 0);
        EXPECT_EQ(sn.refused, (std::vector<std::pair<std::string, int>>{{"big.bin", BTOOBIG}}));
        ASSERT_EQ(z.files.size(), 1u);
        EXPECT_EQ(z.files[0].name, "small.bin");
    }
}

// A receiver that answers at once is sent ever more between the answers
// asked for, long before the rate shows in the tick clock.
TEST_F(Zmodem, SenderWindowOpensToAReceiverThatKeepsUp) {
    zreceiver z;
    std::string data = randbytes(1 << 20, 11);
    EXPECT_EQ(send(z, {{"w.bin", data}}), 0);
    ASSERT_EQ(z.files.size(), 1u);
    EXPECT_TRUE(z.files[0].data == data);
    long gap = 0, widest = 0;
    for (size_t i = 0; i < z.ends.size(); i++) {
        gap += z.sublens[i];
        if (z.ends[i] == ZCRCQ) {
            widest = std::max(widest, gap);
            gap = 0;
        }
    }
    EXPECT_GE(widest, 128 * 1024) << "the first window is 8 KiB, asked every 2 KiB";
}

// The receiver's CANs and the user's Esc stop the sender with 2; Esc
// tells the receiver.
TEST_F(Zmodem, SenderWaysOut) {
    {
        zreceiver z;
        z.damage = [](int k) {
            if (k == 3) dbl_rx(0, std::string(8, CAN));
            return false;
        };
        EXPECT_EQ(send(z, {{"x.bin", randbytes(100000, 3)}}), 2);
        EXPECT_TRUE(z.files.empty());
    }
    TearDown();
    paths.clear();
    SetUp();
    {
        zreceiver z;
        sn.abortat = 5;
        EXPECT_EQ(send(z, {{"y.bin", randbytes(100000, 4)}}), 2);
        std::string tail = z.dec.buf.substr(z.dec.buf.size() - 16);
        EXPECT_EQ(tail.substr(0, 8), std::string(8, CAN));
    }
}

// ---- every phase ----

// The far end falls silent in one phase of the transfer, and then Esc is
// pressed or the device goes away. Esc acts within a second, whatever the
// engine waits for, and tells the far end with CANs; a device that goes
// ends the transfer within a second with 5 and no cancel sent.
TEST_F(Zmodem, EveryPhaseStopsWithinASecond) {
    enum { receiving, sending };
    struct {
        const char* what;
        int dir;
        // receiving: the far sender's transmission where it falls silent
        // (0 "rz" and ZRQINIT, 1 ZFILE, 2 the data and ZEOF, 3 ZFIN), and
        // how much of it still goes: 0 none, 1 half, 2 all but the ZEOF;
        // sending: the engine's frame after which the far receiver falls
        // silent, -1 none at all
        int cut, keep;
    } cases[] = {
        {"receive, waiting for the sender", receiving, 0, 0},
        {"receive, in ZFILE", receiving, 1, 1},
        {"receive, in the data", receiving, 2, 1},
        {"receive, waiting for ZEOF", receiving, 2, 2},
        {"receive, waiting for ZFIN", receiving, 3, 0},
        {"send, waiting for ZRINIT", sending, -1, 0},
        {"send, ZFILE unanswered", sending, ZFILE, 0},
        {"send, the data unanswered", sending, ZDATA, 0},
        {"send, ZEOF unanswered", sending, ZEOF, 0},
        {"send, ZFIN unanswered", sending, ZFIN, 0},
    };
    std::string data = randbytes(50000, 9);
    for (auto& c : cases)
        for (bool esc : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (esc ? ", Esc" : ", gone"));
            TearDown();
            paths.clear();
            SetUp();
            // From the stop on: Esc, or the device gone; what is sent after it is kept apart.
            auto stopsoon = [esc] {
                uint64_t at = dbl_now() + 5;
                if (esc) sn.stopat = at;
                dbl_at(at, [esc, at] {
                    dbl_tx(0);
                    if (!esc) uart_gone(0, true);
                    if (!esc) sn.stopat = at;   // marks the time only: the poll sees the line first
                });
            };
            int res;
            if (c.dir == receiving) {
                zsender zs;
                zs.files = {{"a.bin", data}};
                zs.mangle = [&](int k, std::string w) {
                    if (k < c.cut) return w;
                    if (k > c.cut) return std::string();
                    stopsoon();
                    if (c.keep == 1) return w.substr(0, w.size() / 2);
                    if (c.keep == 2) return w.substr(0, w.size() - binhdr(zs.kind, ZEOF, (uint32_t)data.size()).size());
                    return std::string();
                };
                res = recv(zs);
            } else {
                zreceiver z;
                z.watch = [&](const zm::frame& f) {
                    if (f.type != c.cut || z.mute) return;
                    z.mute = true;
                    stopsoon();
                };
                if (c.cut < 0) {
                    z.mute = true;
                    stopsoon();
                }
                res = send(z, {{"b.bin", data}});
            }
            uint64_t end = dbl_now();
            std::string tx = dbl_tx(0);
            ASSERT_NE(sn.stopat, 0u) << "the phase came";
            EXPECT_GE(end, sn.stopat);
            if (esc) {
                EXPECT_EQ(res, 2);
                EXPECT_LE(end - sn.stopat, 18u + 9 + 2) << "a second, and the quiet before the second CANs";
                EXPECT_NE(tx.find(std::string(5, CAN)), std::string::npos) << "the far end told";
            } else {
                EXPECT_EQ(res, 5);
                EXPECT_LE(end - sn.stopat, 18u) << "within a second";
                EXPECT_EQ(tx.find(std::string(5, CAN)), std::string::npos) << "no cancel to a device that is gone";
                uart_gone(0, false);
            }
        }
}

// A line that never falls quiet - noise, or a far end at another speed -
// holds no wait: Esc acts within a second and the far end is told; the
// purge before the second CANs lasts two seconds at the most.
TEST_F(Zmodem, EscOnALineThatNeverFallsQuiet) {
    for (bool sending : {false, true}) {
        SCOPED_TRACE(sending ? "send" : "receive");
        TearDown();
        paths.clear();
        SetUp();
        uint64_t t0 = dbl_now();
        for (int i = 1; i < 3000; i++) dbl_rxat(0, t0 + i, "xxxx");
        sn.stopat = t0 + 100;
        int res;
        if (sending) {
            zreceiver z;
            z.mute = true;
            res = send(z, {{"n.bin", randbytes(5000, 19)}});
        } else {
            dbl_peer(0, [](const std::string&) {});
            res = v24rcvzmodem(0, &hooks);
        }
        EXPECT_EQ(res, 2);
        EXPECT_LE(dbl_now() - t0, 100u + 18 + 36 + 2) << "not the 3000 ticks of the noise";
        EXPECT_NE(dbl_tx(0).find(std::string(5, CAN)), std::string::npos) << "the far end told";
        lineback();
    }
}
