// xferfix.h - what the tests of the transfer dialogs share: a fixture with
// the program started on the doubles and a directory of its own, and looks
// at the screen.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbl/dbl.h"
#include "unit/xmpeer.h"
#include "kolvant.h"

// The transfer window lies at (10, 5): the text at `col`, `row` inside it.
inline std::string inwin(int row, int col = 3, int len = 30) {
    return dbl_row(5 + row).substr(10 + col, len);
}
inline std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
// The terminal area; the status line has the running clock.
inline std::vector<std::string> screen() {
    std::vector<std::string> v;
    for (int r = 0; r < 24; r++) v.push_back(dbl_row(r));
    return v;
}
// A path as the window shows it: 20 characters at most.
inline std::string shortname(const std::string& p) {
    return p.size() <= 20 ? p : "..." + p.substr(p.size() - 17);
}
// Runs a dialog until it reads a key that was not typed: the window it has
// open then stays on the screen to be looked at.
template <class F>
void upto(F f) {
    EXPECT_THROW(f(), dbl_stuck);
}
inline std::string pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) s[i] = (char)(i * 7 + 1);
    return s;
}
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class Transfer : public ::testing::Test {
protected:
    std::filesystem::path dir;

    void SetUp() override {
        dbl_reset();
        init(0);
        v24setintr(port);
        // short, for the dialogs' name field
        dir = dbl_tmpdir("x");
    }
    void TearDown() override {
        dbl_peer(port, nullptr);
        finish();
        std::filesystem::remove_all(dir);
    }
    // A fresh start for the next case of a table.
    void restart() {
        TearDown();
        SetUp();
    }
    std::string make(const std::string& name, const std::string& data) {
        std::string p = (dir / name).string();
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
    // The names in the directory.
    std::vector<std::string> names() {
        std::vector<std::string> v;
        for (auto& e : std::filesystem::directory_iterator(dir)) v.push_back(e.path().filename());
        std::sort(v.begin(), v.end());
        return v;
    }
};
