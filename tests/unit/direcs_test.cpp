// The directory list, the wildcards and the directory search beneath them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbl/dbl.h"
#include "rq5lib.h"

using namespace rq5;

namespace fs = std::filesystem;

namespace {

// ---- match ----

struct mcase {
    const char* name;
    const char* pattern;
    // Compared exactly, so match has to return 1 for a fit and not just something other than 0.
    int fits;
};

// A name without a dot counts as having an empty extension: README fits both "*.*" and "*.". A
// pattern has to use up the whole name, so "*.T?" leaves the last T of FILE.TXT over and fails.
// For "*?." the star takes the A of AB and "?" the B, while a lone A leaves nothing for "?". A
// star may run across dots, which is how "*.GZ" finds archive.tar.gz.
const mcase mcases[] = {
    {"README", "*.*", 1},
    {"README", "*.", 1},
    {"README.TXT", "*.", 0},
    {"readme.txt", "R?ADME.T*", 1},
    {"FILE.TXT", "*.T?", 0},
    {"FILE.TXT", "F*T", 1},
    {"A", "*?.", 0},       // "?" after a star waits until the star took one
    {"AB", "*?.", 1},
    {"FILE.TXT", "*.*", 1},
    {"FILE.TXT", "FILE.TXT", 1},
    {"FILE.TXT", "FILE.TX", 0},
    {"FILE.TXT", "FILE.TXT?", 0},
    {"AB.C", "AB?C", 1},   // "?" takes the dot too
    {"A", "", 0},
    // letters without case
    {"notes.txt", "*.TXT", 1},
    {"NOTES.TXT", "*.txt", 1},
    {"Notes.Txt", "N?TES.*", 1},
    {"notes.txt", "*.DOC", 0},
    // long names, several dots
    {"a_very_long_file_name_indeed.json", "*.JSON", 1},
    {"a_very_long_file_name_indeed.json", "A_VERY*", 1},
    {"a_very_long_file_name_indeed.json", "*.JS", 0},
    {"archive.tar.gz", "*.GZ", 1},
    {"archive.tar.gz", "*.TAR.GZ", 1},
    {"archive.tar.gz", "*.TAR", 0},
    {"archive.tar.gz", "ARCHIVE.*", 1},
    {"archive.tar.gz", "*.", 0},
    // hidden files and the parent
    {".bashrc", "*.*", 1},
    {".bashrc", "*.", 0},
    {".bashrc", ".*", 1},
    {"..", "*.*", 1},
    {"..", "*.TXT", 0},
    // "?" takes one character of UTF-8, whatever its bytes
    {"\xc3\x89t\xc3\xa9.bin", "?t?.BIN", 1},                   // Été.bin
    {"\xe6\x97\xa5\xf0\x9f\x98\x80.txt", "??.TXT", 1},          // 日😀.txt
    {"\xe6\x97\xa5\xf0\x9f\x98\x80.txt", "???.TXT", 0},
    {"\xc3\x89t\xc3\xa9.bin", "\xc3\x89*", 1},
    {"\xc3\xa9t\xc3\xa9.bin", "\xc3\x89*", 0},             // no case beyond ASCII
};

TEST(Match, Table) {
    // Name and pattern go into the message because a table row has no line of its own in the
    // report.
    for (const mcase& c : mcases) EXPECT_EQ(match(c.name, c.pattern), c.fits) << c.name << " " << c.pattern;
}

TEST(Match, LongestNamesAndBeyond) {
    std::string longest(255, 'n');
    // Puts five characters in the place of five, so the name stays 255 bytes long, the limit for
    // one file name on Linux.
    longest.replace(250, 5, ".data");
    EXPECT_EQ(match(longest.c_str(), "*.*"), 1);
    EXPECT_EQ(match(longest.c_str(), "*.DATA"), 1);
    EXPECT_EQ(match(longest.c_str(), "*.DAT"), 0);
    // As long as the other but without a dot, so "*." has to fit it.
    std::string bare(255, 'x');
    EXPECT_EQ(match(bare.c_str(), "*."), 1);
    // no name of the system is this long; it fits nothing instead of
    // running past the work buffer
    std::string toolong(4000, 'y');
    EXPECT_EQ(match(toolong.c_str(), "*.*"), 0);
}

TEST(Match, IsWildc) {
    EXPECT_EQ(is_wildc("*.TXT"), 1);
    EXPECT_EQ(is_wildc("FILE.T?T"), 1);
    EXPECT_EQ(is_wildc("FILE.TXT"), 0);
    EXPECT_EQ(is_wildc(""), 0);
}

// ---- buildfn ----

struct bcase {
    const char* src;
    const char* pattern;
    const char* dst;
};

const bcase bcases[] = {
    {"FILE.TXT", "*.BAK", "FILE.BAK"},
    {"FILE.TXT", "X*.*", "XILE.TXT"},
    {"FILE.TXT", "??.*", "FI.TXT"},
    {"FILE.TXT", "*.T?", "FILE.TX"},
    {"FILE.TXT", "", "FILE.TXT"},
    {"FILE.TXT", "NEW.DAT", "NEW.DAT"},
    {"FILE.TXT", "*.?", "FILE.T"},
    {"AB.C", "????.??", "AB.C"},
    // the extension is what follows the last dot; case is kept
    {"notes.txt", "*.BAK", "notes.BAK"},
    {"archive.tar.gz", "*.bak", "archive.tar.bak"},
    {"archive.tar.gz", "*.*", "archive.tar.gz"},
    {"Report.2024.final.doc", "??????.*", "Report.doc"},
    {"a_very_long_file_name.json", "*.txt", "a_very_long_file_name.txt"},
    // no extension: no dot left hanging at the end
    {"README", "*.*", "README"},
    {"README", "*.BAK", "README.BAK"},
    {".bashrc", "*.bak", ".bashrc.bak"},
};

TEST(Buildfn, Table) {
    for (const bcase& c : bcases) {
        // The copies are made with strcpy, so a text in the table has to stay below 300 bytes.
        char src[300], pattern[300], dst[600];
        std::strcpy(src, c.src);
        std::strcpy(pattern, c.pattern);
        buildfn(src, pattern, dst);
        EXPECT_STREQ(dst, c.dst) << c.src << " " << c.pattern;
    }
}

// ---- addentry, delentries ----

std::vector<std::string> names() {
    // Copies the names out, so the result stays good after delentries.
    std::vector<std::string> v;
    for (direntry* p = firstentry; p; p = p->next) v.push_back(p->f.fname);
    return v;
}

// 0x10 is the DOS attribute bit for a directory. The remaining fields are zero, and snprintf cuts
// a name that is too long for the field.
fid entry(const char* name, int dir, long long size = 0) {
    fid f{};
    std::snprintf(f.fname, sizeof f.fname, "%s", name);
    f.fattr = dir ? 0x10 : 0;
    f.fsize = size;
    return f;
}

TEST(Addentry, DirectoriesFirstThenByteOrder) {
    const struct {
        const char* name;
        int dir;
    } in[] = {{"b.txt", 0}, {"SUB", 1}, {"A.TXT", 0}, {"..", 1}, {"alpha", 1}, {"AB", 0},
              {"0dir", 1},  {"A", 0},   {"Zed", 1},   {"zz", 0}, {"a.txt", 0}};
    for (auto& e : in) {
        // f lives for one round only, so the names read after the loop show that the list holds
        // copies of its own.
        fid f = entry(e.name, e.dir);
        ASSERT_EQ(addentry(&f), 1);
    }
    // Within each group plain byte values decide: "." comes before "0", digits before capitals and
    // capitals before small letters. So Zed stands before alpha, and A.TXT before AB.
    std::vector<std::string> want = {"..", "0dir", "SUB", "Zed", "alpha",
                                     "A",  "A.TXT", "AB", "a.txt", "b.txt", "zz"};
    EXPECT_EQ(names(), want);
    // the links agree both ways, and every node starts unselected
    std::vector<std::string> back;
    for (direntry* p = lastentry; p; p = p->prev) {
        // Inserting at the front turns the backward walk round, so the result can be compared with
        // the same list.
        back.insert(back.begin(), p->f.fname);
        EXPECT_EQ(p->select, 0);
        if (p->next) {
            EXPECT_EQ(p->next->prev, p);
        }
    }
    EXPECT_EQ(back, want);
    EXPECT_EQ(firstentry->prev, nullptr);
    EXPECT_EQ(lastentry->next, nullptr);
    // Has to set both ends to null: the list is global and the next addentry starts from them.
    delentries();
    EXPECT_EQ(firstentry, nullptr);
    EXPECT_EQ(lastentry, nullptr);
    delentries();   // an empty list: nothing to do
    EXPECT_EQ(firstentry, nullptr);
}

TEST(Addentry, EqualNameGoesFirst) {
    // The sizes 1 and 2 are there to tell the two nodes apart, as their names are equal.
    fid a = entry("SAME", 0, 1), b = entry("SAME", 0, 2);
    addentry(&a);
    addentry(&b);
    ASSERT_NE(firstentry, lastentry);
    EXPECT_EQ(firstentry->f.fsize, 2);
    EXPECT_EQ(lastentry->f.fsize, 1);
    delentries();
}

// ---- getfiles, on a temporary directory ----

class Getfiles : public ::testing::Test {
protected:
    fs::path top, old;
    void SetUp() override {
        dbl_reset();
        // A drive mapped in the shell that runs the tests would change the results; the test with
        // "Q:" needs that drive to be missing. This also clears what an earlier test here has set.
        for (char c = 'A'; c <= 'Z'; c++) unsetenv((std::string("RQ5TERM_DRIVE_") + c).c_str());
        // An array and not a pointer to a literal, because mkdtemp writes the final name over the
        // X's.
        char tmpl[] = "/tmp/rq5dirXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // Resolves symbolic links, so top is the directory's real path.
        top = fs::canonical(tmpl);
        old = fs::current_path();
        // Masks without a path search the current directory, so from here on they see only what
        // the test makes.
        fs::current_path(top);
    }
    void TearDown() override {
        // The list outlives the fixture, and getfiles adds to whatever is in it.
        delentries();
        // Ends the made-up free space, or the test on a real disk would measure that instead.
        dos_fakefree(0, 0);
        // Steps out of the directory before it is removed.
        fs::current_path(old);
        // Without write and search rights on the directory its entries could not be removed.
        fs::permissions(top, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(top);
    }
    // Creates the file empty and then stretches it, so its length is set without writing any data.
    void file(const fs::path& p, long long size) {
        std::ofstream(top / p).close();
        fs::resize_file(top / p, (uintmax_t)size);
    }
    // Makes missing parents too: "sub/deep" gives both directories.
    void dir(const fs::path& p) { fs::create_directories(top / p); }
    // Compares names exactly, case included, and returns null for a name that is not listed. The
    // checks that go straight on to its fields need the entry to be there.
    const direntry* find(const char* name) {
        for (direntry* p = firstentry; p; p = p->next)
            if (!std::strcmp(p->f.fname, name)) return p;
        return nullptr;
    }
};

TEST_F(Getfiles, SubdirectoryInOrder) {
    dir("SUB");
    dir("ALPHA");
    file("B.TXT", 20);
    file("A.TXT", 10);
    // A value that no sum can give, so the 30 below must have been stored by getfiles.
    long long size = -1;
    // Two directories, two files and "..", which counts as an entry.
    EXPECT_EQ(getfiles("*.*", &size), 5);
    EXPECT_EQ(names(), (std::vector<std::string>{"..", "ALPHA", "SUB", "A.TXT", "B.TXT"}));
    EXPECT_EQ(size, 30);
    // The mask keeps the directory bit 0x10 and the hidden bit 0x02 and ignores the others. ".."
    // begins with a dot and still must not count as hidden.
    EXPECT_EQ(find("..")->f.fattr & 0x12, 0x10);   // a directory, not hidden
    EXPECT_EQ(find("A.TXT")->f.fsize, 10);
}

TEST_F(Getfiles, HiddenAndReadOnly) {
    file(".hidden", 3);
    dir(".cache");
    file("plain", 4);
    file("locked", 5);
    // No one may write to it, which has to show as the read-only bit 0x01.
    fs::permissions(top / "locked", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    long long size;
    // The four entries made above and ".."; "." is left out.
    EXPECT_EQ(getfiles("*.*", &size), 5);
    EXPECT_EQ(find("."), nullptr);
    EXPECT_EQ(find(".hidden")->f.fattr, 0x02);
    // Both bits together: directory 0x10 and hidden 0x02.
    EXPECT_EQ(find(".cache")->f.fattr, 0x12);
    EXPECT_EQ(find("plain")->f.fattr, 0x00);
    EXPECT_EQ(find("locked")->f.fattr, 0x01);
    EXPECT_EQ(size, 12);
}

TEST_F(Getfiles, DateAndTimeArePacked) {
    file("stamp", 1);
    struct tm t{};
    t.tm_year = 2024 - 1900;
    // struct tm counts months from 0, so 2 is March and turns up as 3 in the packed date.
    t.tm_mon = 2;
    t.tm_mday = 25;
    t.tm_hour = 13;
    t.tm_min = 45;
    t.tm_sec = 30;
    // Lets mktime work out whether summer time applies, so the hour holds in any time zone.
    t.tm_isdst = -1;
    time_t when = mktime(&t);
    // Access time first, then modification time.
    struct timespec ts[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "stamp", ts, 0), 0);
    long long size;
    ASSERT_EQ(getfiles("STAMP", &size), 1);
    // The year since 1980 lies above bit 8, the month in bits 5 to 8 and the day in bits 0 to 4:
    // 44 * 512 + 3 * 32 + 25 = 22649.
    EXPECT_EQ(firstentry->f.fdate, (2024 - 1980) << 9 | 3 << 5 | 25);
    // Seconds are kept in steps of two, so 30 is stored as 15: 13 * 2048 + 45 * 32 + 15 = 28079.
    EXPECT_EQ(firstentry->f.ftime, 13 << 11 | 45 << 5 | 15);
}

TEST_F(Getfiles, MaskFitsNothing) {
    file("A.TXT", 1);
    // An entry from before the searches, to show that an empty result neither clears the list nor
    // adds to it.
    fid keep = entry("KEEP", 0);
    addentry(&keep);
    long long size = -1;
    EXPECT_EQ(getfiles("*.XYZ", &size), 0);
    // The size is set to 0 even when nothing fits, not left at -1.
    EXPECT_EQ(size, 0);
    EXPECT_EQ(getfiles("NOWHERE/*.*", &size), 0);
    EXPECT_EQ(getfiles("Q:*.*", &size), 0);   // a drive that is not there
    EXPECT_EQ(size, 0);
    EXPECT_EQ(names(), std::vector<std::string>{"KEEP"});   // the list as it was
}

TEST_F(Getfiles, CaseAndLongNames) {
    file("notes.txt", 1);
    file("Archive.Tar.GZ", 2);
    file("a_very_long_file_name_indeed.txt", 3);
    file("other.doc", 4);
    long long size;
    EXPECT_EQ(getfiles("*.TXT", &size), 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"a_very_long_file_name_indeed.txt", "notes.txt"}));
    // 1 + 3, the two files that fit and not all four.
    EXPECT_EQ(size, 4);
    // Without this the next names() would show the .txt files as well.
    delentries();
    EXPECT_EQ(getfiles("*.GZ", &size), 1);
    EXPECT_EQ(names(), std::vector<std::string>{"Archive.Tar.GZ"});
}

TEST_F(Getfiles, PlainNameFindsThatFile) {
    file("readme", 1);
    file("notes.txt", 2);
    file("readme.txt", 3);
    // "README." asks for a name without an extension, so readme.txt stays out. NOTES finds nothing
    // because the extension of notes.txt was not asked for.
    const struct {
        const char* mask;
        const char* found;
    } cases[] = {{"README", "readme"}, {"README.", "readme"}, {"NOTES.TXT", "notes.txt"}, {"NOTES", nullptr}};
    for (auto& c : cases) {
        long long size;
        EXPECT_EQ(getfiles(c.mask, &size), c.found ? 1 : 0) << c.mask;
        EXPECT_EQ(names(), c.found ? std::vector<std::string>{c.found} : std::vector<std::string>{}) << c.mask;
        delentries();
    }
}

TEST_F(Getfiles, MaskWithPath) {
    dir("sub/deep");
    file("sub/inner.txt", 7);
    file("outer.txt", 1);
    // A named string, because the loop below holds a pointer into it.
    const std::string abs = (top / "sub").string() + "/*.*";
    // Relative with either kind of slash, and absolute: the three have to give the same list,
    // without outer.txt from the directory above.
    for (const char* mask : {"sub/*.*", "sub\\*.*", abs.c_str()}) {
        long long size;
        EXPECT_EQ(getfiles(mask, &size), 3) << mask;
        EXPECT_EQ(names(), (std::vector<std::string>{"..", "deep", "inner.txt"})) << mask;
        EXPECT_EQ(size, 7);
        delentries();
    }
}

TEST_F(Getfiles, DriveRootHasNoParent) {
    dir("sub");
    file("f.txt", 1);
    // Makes the test's directory the root of a drive, where ".." would lead out of the drive.
    setenv("RQ5TERM_DRIVE_R", top.c_str(), 1);
    long long size;
    EXPECT_EQ(getfiles("R:*.*", &size), 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"sub", "f.txt"}));
    delentries();
    // One level down there is a parent again, and it is the only entry because sub is empty.
    EXPECT_EQ(getfiles("R:/sub/*.*", &size), 1);
    EXPECT_EQ(names(), std::vector<std::string>{".."});
    delentries();
    // the system's root is C:'s
    EXPECT_GT(getfiles("/*.*", &size), 0);
    EXPECT_EQ(find(".."), nullptr);
}

TEST_F(Getfiles, SecondCallMerges) {
    dir("sub");
    file("sub/x.dat", 1);
    file("y.dat", 2);
    long long size;
    EXPECT_EQ(getfiles("*.DAT", &size), 1);
    // Each call returns its own count, here 1, while the list keeps both finds. x.dat is found
    // second but sorts in before y.dat.
    EXPECT_EQ(getfiles("sub/*.DAT", &size), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"x.dat", "y.dat"}));
}

TEST_F(Getfiles, SizesBeyond32Bits) {
    // sparse files: no disk is filled
    file("big1.img", 3000000000LL);
    // 3000000000 is already too much for a signed 32-bit number, and 5000000000 for an unsigned
    // one too.
    file("big2.img", 5000000000LL);
    long long size;
    EXPECT_EQ(getfiles("*.IMG", &size), 2);
    EXPECT_EQ(size, 8000000000LL);
    EXPECT_EQ(find("big2.img")->f.fsize, 5000000000LL);
}

TEST_F(Getfiles, FreeSpaceBeyond32Bits) {
    dos_fakefree(1000000, 4096);   // about 4 GB, more than 32 bits hold
    // 1000000 units of 4096 bytes are 4096000000, above 2147483647, the most that a signed 32-bit
    // number holds.
    EXPECT_EQ(freespace(0), 4096000000LL);
    EXPECT_EQ(freespace(3), 4096000000LL);   // C:
    dos_fakefree(3000000000ULL, 4096);       // 12 TB
    EXPECT_EQ(freespace(0), 12288000000000LL);
    EXPECT_EQ(freespace(26), -1);            // Z: is not there
    EXPECT_EQ(freespace(1), -1);             // nor A:
}

TEST_F(Getfiles, FreeSpaceOfARealDisk) {
    struct statvfs v;
    const char* big = "/dev/shm";
    // The casts come before the product, so it is worked out in 64 bits. A machine without such a
    // file system, or with less than 4 * 2^30 bytes free on it, skips the test instead of failing
    // it.
    if (statvfs(big, &v) != 0 || (long long)v.f_bavail * (long long)v.f_frsize < (4LL << 30))
        GTEST_SKIP() << "no file system with 4 GB free to look at";
    setenv("RQ5TERM_DRIVE_S", big, 1);
    long long want = (long long)v.f_bavail * (long long)v.f_frsize;
    // Drives count from 1 for A, so S is 19.
    long long got = freespace('S' - 'A' + 1);
    EXPECT_GT(got, 4LL << 30);
    // One per cent of slack, since other programs may take or free space between the two readings.
    EXPECT_NEAR((double)got, (double)want, want * 0.01);
}

}  // namespace
