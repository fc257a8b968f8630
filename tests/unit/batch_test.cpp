// The batch dialogs' pieces that decide which files: the names a received
// file may get, and the files that an upload entry stands for.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbl/dbl.h"
#include "../app/kolvant.h"

namespace fs = std::filesystem;

namespace {

// Each row pairs a sent name with the local name expected, and null means safename must return -1.
// Only the part after the last slash or backslash counts, so "dir/" is refused because nothing
// follows the slash. Control bytes and 0x7F become underscores. The literal with \x01 is split
// because a following b would be read as another hex digit.
TEST(Batch, ReceivedNamesAreMadeSafe) {
    struct {
        const char* sent;
        const char* safe;   // null: refused
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"name with blanks.txt", "name with blanks.txt"},
        {"../../etc/passwd", "passwd"},
        {"/etc/passwd", "passwd"},
        {"C:\\dos\\dir\\FILE.TXT", "FILE.TXT"},
        {"a\x01" "b\x1b[2Jc\x7f", "a_b_[2Jc_"},
        {"..", nullptr},
        {".", nullptr},
        {"dir/..", nullptr},
        {"dir/", nullptr},
        {"", nullptr},
        {".hidden", ".hidden"},
    };
    for (auto& c : cases) {
        char out[256];
        int r = safename(c.sent, out, sizeof out);
        if (c.safe) {
            EXPECT_EQ(r, 0) << c.sent;
            EXPECT_STREQ(out, c.safe) << c.sent;
        } else {
            EXPECT_EQ(r, -1) << c.sent;
        }
    }
    // Four bytes hold three characters and the terminator; a cut name still returns 0, not -1.
    char small[4];
    EXPECT_EQ(safename("abcdef", small, sizeof small), 0);
    EXPECT_STREQ(small, "abc") << "cut to the room there is";
}

// Names past the file system's 255 bytes: the last part of a long path is
// taken before the cut, the stem is cut and the extension kept, and a UTF-8
// character is never cut in two.
TEST(Batch, LongNamesAreCutToFit) {
    std::string deep;
    for (int i = 0; i < 300; i++) deep += "d/";
    deep += "real.txt";
    // 300 times "d/" is 600 bytes plus 8 for the name, so a cut to 255 made first would lose
    // real.txt.
    ASSERT_EQ(deep.size(), 608u);
    std::string e3 = "\xc3\xa9";   // é, two bytes
    std::string euro = "\xe2\x82\xac";   // three bytes
    std::string longstem(300, 'a');
    // The limit is 255 bytes, extension included: 251 + 4 for ".txt". With ".bin", 125 two-byte
    // characters make 254, as half a character may not fill the last byte. 84 three-byte
    // characters plus ".gz" make exactly 255, and ".tar" goes with the stem. The 51-byte ending
    // after the b's is not kept whole; that name is simply cut at 255.
    struct {
        std::string sent, safe;
    } cases[] = {
        {deep, "real.txt"},
        {longstem + ".txt", std::string(251, 'a') + ".txt"},
        {[&] { std::string u; for (int i = 0; i < 150; i++) u += e3; return u; }() + ".bin",
         [&] { std::string u; for (int i = 0; i < 125; i++) u += e3; return u; }() + ".bin"},   // 254 bytes
        {[&] { std::string u; for (int i = 0; i < 100; i++) u += euro; return u; }() + ".tar.gz",
         [&] { std::string u; for (int i = 0; i < 84; i++) u += euro; return u; }() + ".gz"},
        {longstem, std::string(255, 'a')},
        {std::string(250, 'b') + "." + std::string(50, 'c'), (std::string(250, 'b') + "." + std::string(50, 'c')).substr(0, 255)},
        {std::string(255, 'z'), std::string(255, 'z')},
    };
    for (auto& c : cases) {
        char out[256];
        ASSERT_EQ(safename(c.sent.c_str(), out, sizeof out), 0) << c.sent;
        EXPECT_EQ(std::string(out), c.safe) << c.sent;
        EXPECT_LE(std::strlen(out), 255u);
    }
}

// Entries are relative names, so each test runs inside its own small directory tree.
class BatchNames : public ::testing::Test {
protected:
    fs::path top, old;
    void SetUp() override {
        top = fs::temp_directory_path() /
              ("rq5bn_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left under the same name.
        fs::remove_all(top);
        fs::create_directories(top / "sub" / "inner.bin");   // a directory that a wildcard matches
        for (const char* n : {"a.bin", "b.bin", "c.txt", "with blank.txt", "sub/x.bin"})
            std::ofstream(top / n) << n;
        old = fs::current_path();
        fs::current_path(top);
    }
    void TearDown() override {
        // The working directory belongs to the whole process, so it is put back before the tree
        // under it is deleted.
        fs::current_path(old);
        fs::remove_all(top);
    }
    // A negative count becomes the single element "-1", which keeps a refused entry apart from an
    // empty one, whose list is empty.
    std::vector<std::string> names(const char* entry, int max = 256) {
        int n = batchnames(entry, max);
        std::vector<std::string> v;
        for (int i = 0; i < n; i++) v.push_back(batchname(i));
        if (n < 0) v.push_back("-1");
        return v;
    }
};

TEST_F(BatchNames, EntriesStandForFiles) {
    using v = std::vector<std::string>;
    EXPECT_EQ(names("a.bin"), v({"a.bin"}));
    EXPECT_EQ(names("  a.bin   c.txt "), v({"a.bin", "c.txt"}));
    EXPECT_EQ(names("\"with blank.txt\" a.bin"), v({"with blank.txt", "a.bin"}));
    EXPECT_EQ(names("*.bin"), v({"a.bin", "b.bin"}));
    EXPECT_EQ(names("sub/*.*"), v({"sub/x.bin"})) << "the directory part stays, directories are left out";
    // A file named twice is listed twice.
    EXPECT_EQ(names("*.txt c.txt"), v({"c.txt", "with blank.txt", "c.txt"}));
    // One missing name refuses the whole entry, even though a.bin exists.
    EXPECT_EQ(names("a.bin missing.bin"), v({"-1"})) << "a name that stands for no file";
    EXPECT_EQ(names("*.none"), v({"-1"})) << "a wildcard that matches nothing";
    EXPECT_EQ(names(""), v());
    EXPECT_EQ(names("*.bin c.txt", 2), v({"a.bin", "b.bin"})) << "no more than max";
}

}  // namespace
