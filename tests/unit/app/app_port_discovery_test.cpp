// Port discovery: the classification rules of Windows, Linux and macOS over port lists.
#include <gtest/gtest.h>

#include <cstdlib>

#include "link/port_discovery.h"
#include "support/app_dir.h"

namespace {

using Names = std::vector<std::string>;
using Ports = std::vector<SerialPortInfo>;

// An ordinary USB serial port, with an ID that the classification rules give no tag: it is listed
// under its bare name.
SerialPortInfo plain(const std::string& name) {
    return {name, "USB Serial", "USB VID:PID=10C4:EA60 SER=0001"};
}

struct EnumerateCase {
    // Also serves as the test's name in the instantiation below, so it may hold only letters,
    // digits and underscores and must be unique.
    std::string title;
    // The rules are chosen by this text, not by the host, so the cases for one system run on any
    // other.
    std::string system;
    Ports ports;
    Names expected;
};

void PrintTo(const EnumerateCase& c, std::ostream* os) {
    *os << c.title;
}

class AppSerialEnumerate : public ::testing::TestWithParam<EnumerateCase> {};

TEST_P(AppSerialEnumerate, ListsPortsInSelectorOrder) {
    EXPECT_EQ(serial_enumerate(GetParam().ports, GetParam().system), GetParam().expected);
}

// When each name is COM and a number, ports sort by number: COM3, COM4, COM12. One other name,
// such as Port7, turns the whole list to text order, where COM12 precedes COM3. Tagged ports come
// before plain ones. An SDIO device shows up as two ports with the same serial number but gives
// one entry: on Windows the port without LOCATION, whichever comes first. On Linux the pair
// ttyACM9, ttyACM8 gives ttyACM8, and ports with an empty or absent serial number are left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppSerialEnumerate,
    ::testing::Values(
        EnumerateCase{"WindowsComNumbers",
                      "Windows",
                      {plain("COM3"), plain("COM12"), plain("COM4")},
                      {"COM3", "COM4", "COM12"}},
        EnumerateCase{"WindowsMixedNamesTextOrder",
                      "Windows",
                      {plain("COM3"), plain("COM12"), plain("Port7"), plain("COM4")},
                      {"COM12", "COM3", "COM4", "Port7"}},
        EnumerateCase{"WindowsBridgeIsProgrammer",
                      "Windows",
                      {plain("COM9"), {"COM5", "Bridge", "USB VID:PID=7A3D:B210 SER=77"}},
                      {"COM5 (PROG)", "COM9"}},
        EnumerateCase{"WindowsProgrammerId",
                      "Windows",
                      {{"COM8", "Prog", "USB VID:PID=0403:6010 SER=Spindlewerk_Prog_A1B2C3"}},
                      {"COM8 (PROG)"}},
        EnumerateCase{"WindowsVirtualSkippedUnlessStm",
                      "Windows",
                      {{"COM1", "Virtual port", "n/a"},
                       {"COM2", "STM Virtual COM", "n/a"},
                       {"", "Nameless", "n/a"}},
                      {"COM2"}},
        EnumerateCase{"WindowsSdioPairSecondWithLocation",
                      "Windows",
                      {{"COM20", "A", "USB VID:PID=1D6B:0101 SER=XYZ"},
                       {"COM21", "B", "USB VID:PID=1D6B:0101 SER=XYZ LOCATION=1-2"}},
                      {"COM20 (SDIO)"}},
        EnumerateCase{"WindowsSdioPairSecondWithoutLocation",
                      "Windows",
                      {{"COM20", "A", "USB VID:PID=1D6B:0101 SER=XYZ LOCATION=1-2"},
                       {"COM21", "B", "USB VID:PID=1D6B:0101 SER=XYZ"}},
                      {"COM21 (SDIO)"}},
        EnumerateCase{
            "LinuxGroupsInTextOrder",
            "Linux",
            {plain("/dev/ttyUSB1"),
             {"/dev/ttyACM3", "P", "USB VID:PID=0403:6010 SER=Spindlewerk Prog X"},
             plain("/dev/ttyACM0"),
             {"/dev/ttyACM9", "S", "USB VID:PID=1D6B:0101 SER=QQ LOCATION=1-4"},
             {"/dev/ttyACM8", "S", "USB VID:PID=1D6B:0101 SER=QQ LOCATION=1-4"},
             {"/dev/ttyACM7", "S", "USB VID:PID=1D6B:0101 SER="},
             {"/dev/ttyACM6", "S", "USB VID:PID=1D6B:0101"},
             {"", "none", "n/a"}},
            {"/dev/ttyACM3 (PROG)", "/dev/ttyACM8 (SDIO)", "/dev/ttyACM0", "/dev/ttyUSB1"}},
        EnumerateCase{"OtherSystemsListNothing", "SunOS", {plain("/dev/term/a")}, {}}),
    [](const auto& info) { return info.param.title; });

TEST(AppSerialEnumerate, MacListsUsbTtyDevicesInSystemOrder) {
    // The port list is empty because the macOS rules work on the device names in the third
    // argument. The Bluetooth device is dropped. usbserial-2 stays ahead of usbmodem1, which text
    // order would reverse.
    EXPECT_EQ(
        serial_enumerate({}, "Darwin",
                         {"/dev/tty.usbserial-2", "/dev/tty.Bluetooth", "/dev/tty.usbmodem1"}),
        (Names{"/dev/tty.usbserial-2", "/dev/tty.usbmodem1"}));
}

TEST(AppProgrammerIds, WindowsLocationMeansCkLinkAndEndMeansOpenOcd) {
    // The ID is the six characters after the programmer's name. With a LOCATION the port counts as
    // CK-Link, without one as OpenOCD, where the ID has to end the text: ZZ99YYQ has seven
    // characters and is refused. The port without a name is ignored although its ID is well
    // formed.
    const Ports ports = {
        {"COM5", "P", "USB VID:PID=0403:6010 SER=SPINDLEWERK_PROG_ab12cd LOCATION=1-1:x.0"},
        {"COM6", "P", "USB VID:PID=0403:6010 SER=Spindlewerk_Prog_ZZ99YY"},
        {"COM7", "P", "USB VID:PID=0403:6010 SER=Spindlewerk_Prog_ZZ99YYQ"},
        {"", "P", "USB VID:PID=0403:6010 SER=Spindlewerk_Prog_NONAME"}};
    const auto ids = cklink_openocd_enumerate(ports, "Windows");
    // The Windows rules turn the ID to upper case: ab12cd becomes AB12CD. The parentheses keep the
    // macro from splitting at commas inside the braces.
    EXPECT_EQ(ids.first, (Names{"AB12CD"}));
    EXPECT_EQ(ids.second, (Names{"ZZ99YY"}));
}

TEST(AppProgrammerIds, LinuxGivesCkLinkIdsOnly) {
    // On Linux the serial number has spaces where Windows has underscores, and the case of the ID
    // is kept. The second port has no LOCATION and so appears in neither list.
    const Ports ports = {
        {"/dev/ttyUSB0", "P", "USB VID:PID=0403:6010 SER=Spindlewerk Prog ab12CD LOCATION=1-1"},
        {"/dev/ttyUSB1", "P", "USB VID:PID=0403:6010 SER=Spindlewerk Prog QQ11RR"}};
    const auto ids = cklink_openocd_enumerate(ports, "Linux");
    EXPECT_EQ(ids.first, (Names{"ab12CD"}));
    EXPECT_TRUE(ids.second.empty());
    // The same ports give two empty lists under a system name without rules for programmers.
    EXPECT_EQ(cklink_openocd_enumerate(ports, "Darwin"), ProgrammerIds{});
}

TEST(AppSerialPorts, OnlyUsbPortsAndMacFallback) {
    const Ports ports = {plain("/dev/ttyUSB0"), {"/dev/ttyS0", "ttyS0", "n/a"}};
    const auto usb = get_serial_ports(ports, "Linux");
    ASSERT_EQ(usb.size(), 1u);
    EXPECT_EQ(usb[0].name, "/dev/ttyUSB0");
    // With no described ports, macOS falls back on device names. The cu device is left out, and
    // the kept one gets "n/a" as its hardware ID.
    const auto mac = get_serial_ports({}, "Darwin", {"/dev/tty.usbserial-1", "/dev/cu.x"});
    ASSERT_EQ(mac.size(), 1u);
    EXPECT_EQ(mac[0].name, "/dev/tty.usbserial-1");
    EXPECT_EQ(mac[0].hwid, "n/a");
    // The fallback belongs to macOS: the same device name is ignored under Linux.
    EXPECT_TRUE(get_serial_ports({}, "Linux", {"/dev/tty.usbserial-1"}).empty());
}

TEST(AppDeclaredPorts, FileAddsPortsTheSystemCannotDescribe) {
    loomtest::AppDir dir;
    // Fields are separated by tabs. The comment line and the blank line are skipped, the carriage
    // return is cut off, and fields that a line lacks become "n/a", as for /tmp/other.
    const std::string text =
        "# korvsim\n/tmp/kr-port\tUSB bridge\tUSB VID:PID=7A3D:B210\r\n\n/tmp/other\n";
    const std::string path = dir.write("ports.tsv", Bytes(text.begin(), text.end()));
    const Ports expected{{"/tmp/kr-port", "USB bridge", "USB VID:PID=7A3D:B210"},
                         {"/tmp/other", "n/a", "n/a"}};
    EXPECT_EQ(read_declared_ports(path), expected);
    // A missing file counts as no declared ports, not as an error.
    EXPECT_EQ(read_declared_ports(dir.path("missing").string()), Ports{});
    setenv("LOOM_EXTRA_SERIAL_PORTS", path.c_str(), 1);
    const Ports listed = list_system_serial_ports();
    // Cleared before the assertions, since a failing ASSERT leaves the test at once and would pass
    // the variable on to later tests.
    unsetenv("LOOM_EXTRA_SERIAL_PORTS");
    ASSERT_GE(listed.size(), 2u);
    // The machine's real ports may come first, so just the last two are compared. The size check
    // above keeps end() - 2 inside the vector.
    EXPECT_EQ(Ports(listed.end() - 2, listed.end()), expected);
    EXPECT_TRUE(is_korvanti_bridge(listed, "/tmp/kr-port", "Linux"));
}

TEST(AppJLink, NoLibraryMeansNoProbes) {
    // This machine has no J-Link library; the list must be empty rather than an error.
    EXPECT_TRUE(jlink_enumerate().empty());
}

}  // namespace
