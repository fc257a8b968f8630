// ports.cpp - which device and backend stand behind each COM port.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>

#include "line.h"
#include "pc.h"

using namespace rq5;

namespace {

const char* vars[4] = {"RQ5TERM_COM1", "RQ5TERM_COM2", "RQ5TERM_COM3", "RQ5TERM_COM4"};

class Ports : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (const char* v : vars) unsetenv(v);
    }
};

TEST_F(Ports, SettingNamesTheBackend) {
    const struct {
        const char* setting;
        const char* kind;   // null: no backend, a silent port
    } cases[] = {
        {"loop", "loop"},
        {"/dev/ttyUSB7", "serial"},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0", "serial"},
        {"relative/link", "serial"},
        {"", nullptr},
    };
    for (auto& c : cases) {
        setenv(vars[1], c.setting, 1);
        const char* dev = nullptr;
        const lineops* ops = line_for(1, &dev);
        EXPECT_STREQ(dev, c.setting);
        EXPECT_STREQ(pc_portdev(1), c.setting);
        if (c.kind) {
            ASSERT_NE(ops, nullptr) << c.setting;
            EXPECT_STREQ(ops->kind, c.kind);
        } else {
            EXPECT_EQ(ops, nullptr) << c.setting;
        }
    }
}

std::string consoles() {
    std::ifstream f("/sys/class/tty/console/active");
    std::string s;
    std::getline(f, s);
    return " " + s + " ";
}

// Without settings the ports are this machine's serial devices: each one
// real, none twice, and not the one that carries the system console.
TEST_F(Ports, UnsetPortsTakeTheDevicesFound) {
    std::set<std::string> seen;
    std::string cons = consoles();
    bool none = false;
    for (int p = 0; p < 4; p++) {
        const char* dev = nullptr;
        const lineops* ops = line_for(p, &dev);
        std::string d = dev;
        if (d.empty()) {
            EXPECT_EQ(ops, nullptr);
            none = true;
            continue;
        }
        EXPECT_FALSE(none) << "COM" << p + 1 << " has a device after a port without one";
        ASSERT_NE(ops, nullptr);
        EXPECT_STREQ(ops->kind, "serial");
        struct stat st;
        EXPECT_TRUE(stat(dev, &st) == 0 && S_ISCHR(st.st_mode)) << d;
        EXPECT_TRUE(seen.insert(d).second) << d << " twice";
        EXPECT_EQ(cons.find(" " + d.substr(d.rfind('/') + 1) + " "), std::string::npos) << d << " is the console";
    }
}

// A device that a setting names is not handed to a port without one; the
// ports without a setting keep their order among themselves.
TEST_F(Ports, NamedDeviceIsNotTakenTwice) {
    const char* found[4];
    for (int p = 0; p < 4; p++) line_for(p, &found[p]);
    std::string first = found[0];
    std::string second = found[1];
    if (first.empty()) GTEST_SKIP() << "this machine has no serial port";
    setenv(vars[2], first.c_str(), 1);
    const char* dev;
    line_for(0, &dev);
    EXPECT_EQ(std::string(dev), second);
    line_for(2, &dev);
    EXPECT_EQ(std::string(dev), first);
}

TEST_F(Ports, NoSuchPort) {
    const char* dev = "x";
    EXPECT_EQ(line_for(4, &dev), nullptr);
    EXPECT_STREQ(dev, "");
    EXPECT_STREQ(pc_portdev(-1), "");
}

}  // namespace
