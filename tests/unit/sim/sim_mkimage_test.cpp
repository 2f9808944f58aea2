// Plain RAM images from the image builder, and the line rate korvsim reads off a pty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "core/korv_error.h"
#include "sim/mkimage.h"
#include "sim/pty_server.h"
#include "unit/sim/sim_wire.h"

using namespace simtest;

TEST(SimMkimage, SegmentsArePaddedAndTheHeaderCarriesHashAndCrc) {
    korvsim::ImageSpec spec;
    spec.chip = "kr530mx";
    // The first segment's 20 bytes need padding to a multiple of 16, while the second's 16 bytes
    // already fit.
    spec.segments = {{0x22010000, Bytes(20, 0xAA)}, {0x22020000, Bytes(16, 0xBB)}};
    Bytes image = korvsim::build_ram_image(spec);
    const auto& traits = *korvsim::find_chip_traits("kr530mx");
    // A 256-byte image header, then for each segment a 16-byte header and its padded data: 256 +
    // 48 + 32 = 336.
    ASSERT_EQ(image.size(), 256u + (16 + 32) + (16 + 16));
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 4), (Bytes{'K', 'V', 'N', 'P'}));
    EXPECT_EQ(korvsim::get_le32(image, traits.segcnt_offset), 2u);
    // The CRC fills the last four header bytes and covers the 252 before it, the hash included, so
    // the hash has to be in place before the CRC is worked out.
    EXPECT_EQ(korvsim::get_le32(image, 252), korvsim::crc32(image.data(), 252));
    Bytes body(image.begin() + 256, image.end());
    EXPECT_EQ(Bytes(image.begin() + 136, image.begin() + 168), korvsim::sha256(body));
    EXPECT_EQ(korvsim::get_le32(body, 4), 32u);  // 20 data bytes padded to 32
    EXPECT_EQ(korvsim::get_le32(body, 12), korvsim::crc32(body.data(), 12));
    EXPECT_EQ(body[16 + 20], 0x00);
}

TEST(SimMkimage, RefusesWhatNoChipCouldLoad) {
    korvsim::ImageSpec spec;
    spec.chip = "kr999";
    spec.segments = {{0x22010000, Bytes(16, 1)}};
    EXPECT_THROW(korvsim::build_ram_image(spec), KorvError);
    // A known chip again, so that the missing segments are the only reason left to refuse.
    spec.chip = "kr310";
    spec.segments.clear();
    EXPECT_THROW(korvsim::build_ram_image(spec), KorvError);
}

TEST(SimMkimage, IdleLoopStartsWithStackAndEntryWords) {
    Bytes code = korvsim::idle_loop_code(0x22010000, 0x22020000);
    // The entry word is the load address plus 8, just past the two leading words, where the code
    // begins.
    EXPECT_EQ(code, words({0x22020000, 0x22010008, 0x10500073, 0xFFDFF06F}));
}

TEST(SimPtySpeed, ReadsTheRateTheHostSetOnTheSlave) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // A pty's slave side can be opened only after the master has been granted and unlocked.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios tio{};
    tcgetattr(slave, &tio);
    cfsetispeed(&tio, B2000000);
    cfsetospeed(&tio, B2000000);
    tcsetattr(slave, TCSANOW, &tio);
    // The rate was set through the slave but is read through the master, which is the end korvsim
    // holds.
    EXPECT_EQ(korvsim::pty_baud(master), 2000000u);
    close(slave);
    close(master);
}
