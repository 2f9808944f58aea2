// LoomLine's efuse runs against korvsim: efuse file write and read-back on every chip family,
// the secure channel with a root key made here, protected files, RSA-encrypted efuse data with
// its key in the keys file, the MAC check of step 3, and the read-back that fails a fuse that did
// not blow.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "core/korv_utils.h"
#include "core/process_runner.h"
#include "sim/sim_crypto.h"
#include "support/loom_harness.h"

namespace ku = korv_utils;
using nlohmann::json;

namespace {

constexpr const char* kRootPub = "utils/pem/room_root_publickey_ecc.pem";

// (command, address) of every efuse write frame in korvsim's frame log.
std::vector<std::pair<std::string, std::int64_t>> efuse_writes(const std::string& frame_log) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    static const std::regex line(
        R"re("dir":"in","cmd":"(efuse_write|efuse_security_write)","len":\d+,(?:"baud":\d+,)?"hex":"(\w+)")re");
    std::istringstream in(frame_log);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line)) {
            Bytes addr = ku::hexstr_to_bytearray(m[2].str().substr(8, 8));
            out.emplace_back(m[1].str(), static_cast<std::int64_t>(
                                             ku::bytearray_to_int(ku::bytearray_reverse(addr))));
        }
    }
    return out;
}

Bytes efuse_image() {
    Bytes image(512);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 29 + 3) | 0x01;
    }
    return image;
}

struct FamilyCase {
    const char* chip;
    const char* revision;
    bool secure;
    std::vector<std::int64_t> order;
};

const std::vector<std::int64_t> kWordsLast = {0, 112, 128, 240, 256, 496};

// korvsim with a root key made here and a frame log, and the efuse runs against it.
class EfuseRun : public testing::Test {
  protected:
    void start(const FamilyCase& c, const std::vector<std::string>& extra = {}) {
        run.app.make_ec_key(kRootPub);
        std::vector<std::string> args = {"--chip",          c.chip,
                                         "--revision",      c.revision,
                                         "--root-key-file", std::string("@") + kRootPub + ".key",
                                         "--log",           "@frames.jsonl"};
        args.insert(args.end(), extra.begin(), extra.end());
        run.start_chip(args);
    }
    loomtest::LoomHarness run;
};

class EfuseE2e : public EfuseRun, public testing::WithParamInterface<FamilyCase> {};

}  // namespace

TEST_P(EfuseE2e, WritesTheEfuseFileAndReadsItBack) {
    const FamilyCase& c = GetParam();
    start(c);
    run.app.write("efuse.bin", efuse_image());
    loomtest::LoomLineResult w = run.on_chip({"--chipname", c.chip, "--efusefile", "@efuse.bin"});
    ASSERT_TRUE(loomtest::ran(w, 0));
    // The mask the run made lives in its private folder; the data tree keeps its copy.
    EXPECT_FALSE(std::filesystem::exists(run.app.path("efuse_mask.bin")));
    EXPECT_EQ(run.app.read(std::string("chips/") + c.chip + "/efuse_bootheader/efusedata_mask.bin"),
              Bytes(512, 0xFF));

    std::vector<std::int64_t> order;
    for (auto [cmd, addr] : efuse_writes(run.app.read_text("frames.jsonl"))) {
        EXPECT_EQ(cmd, c.secure ? "efuse_security_write" : "efuse_write");
        order.push_back(addr);
    }
    EXPECT_EQ(order, c.order);
    // Each block written is read back, through the secure channel when the write used it.
    const auto frames = run.app.path("frames.jsonl");
    const int secure_reads = loomtest::LoomHarness::frame_count(frames, "efuse_security_read");
    EXPECT_EQ(secure_reads > 0, c.secure) << secure_reads;
    EXPECT_EQ(loomtest::LoomHarness::frame_count(frames, "efuse_read") > 0, !c.secure);

    loomtest::LoomLineResult r = run.on_chip({"--chipname", c.chip, "--read", "--efuse", "--start",
                                              "0x0", "--end", "0x1ff", "--file", "@back.bin"});
    ASSERT_TRUE(loomtest::ran(r, 0));
    EXPECT_EQ(run.app.read("back.bin"), efuse_image());
    // The read step reads plain efuse data on every chip, secure channel or not.
    EXPECT_EQ(loomtest::LoomHarness::frame_count(frames, "efuse_security_read"), secure_reads);
}

INSTANTIATE_TEST_SUITE_P(Chips, EfuseE2e,
                         testing::Values(FamilyCase{"kr310", "a0", false, kWordsLast},
                                         FamilyCase{"kr420", "a0", false, kWordsLast},
                                         FamilyCase{"kr420e", "a0", true, kWordsLast},
                                         FamilyCase{"kr530", "a0", true, {256, 128, 0}},
                                         FamilyCase{"kr530mx", "a1", true, kWordsLast},
                                         FamilyCase{"kr532rt", "a1", true, kWordsLast}),
                         [](const auto& info) {
                             return std::string(info.param.chip) + "_" + info.param.revision;
                         });

class EfuseE2eSingle : public EfuseRun {};

namespace {

// The words of a kr310 write of `plain` as encrypted efuse data at 0x10, with the efuse data
// private key made here in the keys file.
std::vector<std::string> encrypted_efuse_write(loomtest::LoomHarness& run, const Bytes& plain) {
    run.app.openssl({"genrsa", "-traditional", "-out", "@efuse_rsa.pem", "1024"});
    run.app.openssl({"rsa", "-in", "@efuse_rsa.pem", "-pubout", "-out", "@efuse_rsa_pub.pem"});
    run.app.set_key("efuse_data_private_key", "efuse_rsa.pem");
    run.app.write("data.bin", plain);
    run.app.openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", "@efuse_rsa_pub.pem", "-pkeyopt",
                     "rsa_padding_mode:pkcs1", "-in", "@data.bin", "-out", "@data.enc"});
    return {"--chipname",
            "kr310",
            "--write",
            "--efuse",
            "--efuse_encrypted",
            ku::bytearray_to_hexstr(run.app.read("data.enc")),
            "--addr",
            "0x10"};
}

}  // namespace

TEST_F(EfuseE2eSingle, AChallengeSignedByAnotherKeyIsRefused) {
    run.app.make_ec_key("chip_root.pem");
    run.app.make_ec_key(kRootPub);
    run.start_chip(
        {"--chip", "kr530", "--root-key-file", "@chip_root.pem.key", "--log", "@frames.jsonl"});
    run.app.write("efuse.bin", Bytes(128, 0x41));
    loomtest::LoomLineResult w = run.on_chip({"--chipname", "kr530", "--efusefile", "@efuse.bin"});
    EXPECT_TRUE(loomtest::ran(w, 1, "Failed to verify challenge"));
    EXPECT_TRUE(efuse_writes(run.app.read_text("frames.jsonl")).empty());
}

// A chip without a root key (korvsim without --root-key-file) refuses the challenge: the run
// ends with an "Error:" line that says what the secure channel needs.
TEST_F(EfuseE2eSingle, AChipWithoutARootKeyEndsWithTheCause) {
    run.start_chip({"--chip", "kr532rt", "--log", "@frames.jsonl"});
    run.app.write("efuse.bin", Bytes(128, 0x41));
    loomtest::LoomLineResult w =
        run.on_chip({"--chipname", "kr532rt", "--efusefile", "@efuse.bin"});
    EXPECT_TRUE(loomtest::ran(w, 1,
                              "Error: the chip refused the secure channel challenge, "
                              "FL0602(ECDH_PRIVATE_KEY_ERROR): it has no root key"));
    EXPECT_NE(w.log.find("root_public_key in keys.toml"), std::string::npos);
    EXPECT_TRUE(efuse_writes(run.app.read_text("frames.jsonl")).empty());
}

// An empty efuse file is refused as an empty image file is: a run that writes nothing is no
// success.
TEST_F(EfuseE2eSingle, AnEmptyEfuseFileIsRefusedBeforeTheChip) {
    run.app.write("efuse.bin", Bytes{});
    run.start_chip({"--chip", "kr310", "--log", "@frames.jsonl"});
    const loomtest::LoomLineResult w =
        run.on_chip({"--chipname", "kr310", "--efusefile", "@efuse.bin"});
    EXPECT_TRUE(loomtest::ran(w, 1,
                              "Error: The efuse file " + run.app.path("efuse.bin").string() +
                                  " is empty: there is nothing to write"));
    run.sim.reset();  // flushes the frame log
    EXPECT_EQ(loomtest::LoomHarness::frame_count(run.app.path("frames.jsonl")), 0);
}

TEST_F(EfuseE2eSingle, AProtectedFileWithABadCrcIsRefusedBeforeAnythingIsSent) {
    const std::string key = "2b7e151628aed2a6abf7158809cf4f3c",
                      iv = "a1a2a3a4a5a6a7a8a9aaabac00000000";
    run.app.set_key("efuse_key", key);
    run.app.set_key("efuse_iv", iv);
    Bytes image(128, 0x5A);
    run.app.write("plain.bin", image);
    run.app.openssl({"enc", "-aes-128-cbc", "-nopad", "-K", key, "-iv", iv, "-in", "@plain.bin",
                     "-out", "@plain.enc"});
    Bytes file = ku::int_to_4bytearray_l(korvsim::crc32(image) ^ 0x100);
    file.resize(4096, 0);
    Bytes enc = run.app.read("plain.enc");
    file.insert(file.end(), enc.begin(), enc.end());
    run.app.write("efuse.bin", file);
    run.app.write("efuse_mask.bin", Bytes(128, 0xFF));
    run.start_chip({"--chip", "kr310", "--log", "@frames.jsonl"});

    loomtest::LoomLineResult w = run.on_chip({"--chipname", "kr310", "--efusefile", "@efuse.bin"});
    EXPECT_TRUE(loomtest::ran(w, 1, "Efuse crc check failed"));
    EXPECT_TRUE(loomtest::ran(w, 1, "ErrorCode: 0021"));
    EXPECT_TRUE(efuse_writes(run.app.read_text("frames.jsonl")).empty());
    ASSERT_NE(run.app.daily_log().find("Decrypt efuse data"), std::string::npos);
    for (const std::string& text : {w.log, run.app.daily_log()}) {
        EXPECT_EQ(text.find(key), std::string::npos);
        EXPECT_EQ(text.find(iv), std::string::npos);
    }
}

TEST_F(EfuseE2eSingle, RsaEncryptedEfuseDataIsWrittenAtItsAddress) {
    Bytes plain = {0xDE, 0xAD, 0xBE, 0xEF};
    std::vector<std::string> write = encrypted_efuse_write(run, plain);
    run.start_chip({"--chip", "kr310"});

    loomtest::LoomLineResult w = run.on_chip(write);
    ASSERT_TRUE(loomtest::ran(w, 0));
    loomtest::LoomLineResult r = run.on_chip({"--chipname", "kr310", "--read", "--efuse", "--start",
                                              "0x10", "--end", "0x13", "--file", "@back.bin"});
    ASSERT_TRUE(loomtest::ran(r, 0));
    EXPECT_EQ(run.app.read("back.bin"), plain);

    std::string pem = run.app.read_text("efuse_rsa.pem");
    std::string pem_line = pem.substr(pem.find('\n') + 1, 48);
    for (const std::string& text : {w.log, run.app.daily_log()}) {
        EXPECT_EQ(text.find(pem_line), std::string::npos);
    }
}

TEST_F(EfuseE2eSingle, AMacWithAWrongCrcIsRecordedAs0025) {
    // every one of the five reads of step 3 gets its CRC spoiled
    std::vector<std::string> args = {"--chip", "kr310"};
    for (int i = 0; i < 5; ++i) {
        args.insert(args.end(), {"--fault", "flip:efuse_read_mac:10"});
    }
    run.start_chip(args);
    run.app.set_loader_cfg("kr310", "LOAD_CFG", "check_mac", "true");
    run.app.write("efuse.bin", Bytes(128, 0x01));
    loomtest::LoomLineResult w = run.on_chip({"--chipname", "kr310", "--efusefile", "@efuse.bin"});
    EXPECT_TRUE(loomtest::ran(w, 1, "ErrorCode: 0025"));
}

namespace {

// 128 efuse bytes with a few set bits, and a mask written by hand: per-bit on byte 5 and on the
// protection word byte 126, 0xFF on byte 10, and 0xFF on byte 3, which the image leaves zero.
Bytes hand_image() {
    Bytes image(128);
    image[5] = 0x12;
    image[10] = 0xA5;
    image[126] = 0x0C;
    return image;
}

Bytes hand_mask(std::uint8_t byte5) {
    Bytes mask(128);
    mask[3] = 0xFF;
    mask[5] = byte5;
    mask[10] = 0xFF;
    mask[126] = 0x0C;
    return mask;
}

// Efuses blown before the run, on bits the image does not set.
Bytes earlier_efuses() {
    Bytes efuse(512);
    efuse[3] = 0x80;
    efuse[5] = 0x01;
    efuse[126] = 0x30;
    efuse[200] = 0x40;
    return efuse;
}

}  // namespace

class EfuseMaskE2e : public EfuseE2eSingle {
  protected:
    // Writes the hand image with a mask whose byte 5 is `byte5`, verified block by block.
    loomtest::LoomLineResult write_with_mask(std::uint8_t byte5,
                                             const std::string& factory_mode = "true") {
        run.app.write("earlier.bin", earlier_efuses());
        run.start_chip({"--chip", "kr310", "--efuse-file", "@earlier.bin"});
        run.app.set_loader_cfg("kr310", "EFUSE_CFG", "factory_mode", factory_mode);
        run.app.write("efuse.bin", hand_image());
        run.app.write("efuse_mask.bin", hand_mask(byte5));
        return run.on_chip({"--chipname", "kr310", "--efusefile", "@efuse.bin"});
    }
    Bytes efuses() {
        loomtest::LoomLineResult r =
            run.on_chip({"--chipname", "kr310", "--read", "--efuse", "--start", "0x0", "--end",
                         "0x1ff", "--file", "@back.bin"});
        EXPECT_TRUE(loomtest::ran(r, 0));
        return run.app.read("back.bin");
    }
};

// The read-back confirms the image's bits under the mask; bits blown before, whether under the
// mask or not, are neither written nor held against the write.
TEST_F(EfuseMaskE2e, AHandWrittenMaskConfirmsTheImageAndLeavesOtherBitsAlone) {
    loomtest::LoomLineResult w = write_with_mask(0x12);
    ASSERT_TRUE(loomtest::ran(w, 0, "Verification succeeded"));
    Bytes expected = earlier_efuses();
    Bytes image = hand_image();
    for (std::size_t i = 0; i < image.size(); ++i) {
        expected[i] |= image[i];
    }
    EXPECT_EQ(efuses(), expected);
}

// A bit the image sets outside the mask is never confirmed by the read-back: factory mode's
// strict check fails the block; the default check looks only at the bits under the mask.
TEST_F(EfuseMaskE2e, ABitWrittenOutsideTheMaskFailsOnlyInFactoryMode) {
    loomtest::LoomLineResult strict = write_with_mask(0x10);
    EXPECT_TRUE(loomtest::ran(strict, 1, "Verify failed"));
    EXPECT_TRUE(loomtest::ran(strict, 1, "ErrorCode: 0022"));
    run.sim.reset();
    loomtest::LoomLineResult masked = write_with_mask(0x10, "false");
    EXPECT_TRUE(loomtest::ran(masked, 0, "Verification succeeded"));
}

namespace {

struct WeakCase {
    const char* name;
    FamilyCase family;
    bool encrypted_data;  // encrypted efuse data at 0x10 instead of an efuse file
    int weak_bit;         // a bit the first block write sets
};

void PrintTo(const WeakCase& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace

class EfuseWeakFuseE2e : public EfuseRun, public testing::WithParamInterface<WeakCase> {
  protected:
    // The last line of a JSON lines file.
    json last_line(const std::string& name) {
        std::istringstream in(run.app.read_text(name));
        std::string line, last;
        while (std::getline(in, line)) {
            last = line.empty() ? last : line;
        }
        return json::parse(last);
    }
    // LoomTrace's JSON list of the recorded runs.
    static json recorded_runs() {
        const std::string program = std::string(LOOM_BUILD_DIR) + "/bin/LoomTrace";
        const ProcessOutput out = run_process(program, {program, "--json", "runs"});
        EXPECT_EQ(out.exit_code, 0) << out.err;
        return json::parse(out.out);
    }
};

// One fuse of the first block written does not blow, with the loader configuration as shipped
// (factory_mode = false): the read-back catches it, nothing after that block is written, and the
// run's log, report, events and record all end in failure with the efuse check code.
TEST_P(EfuseWeakFuseE2e, AFuseThatDoesNotBlowFailsTheRunWith0022) {
    const WeakCase& c = GetParam();
    const FamilyCase& f = c.family;
    std::string cmd = f.secure ? "efuse_security_write" : "efuse_write";
    std::vector<std::string> write = {"--chipname", f.chip, "--efusefile", "@efuse.bin"};
    if (c.encrypted_data) {
        write = encrypted_efuse_write(run, {0xDE, 0xAD, 0xBE, 0xEF});
    } else {
        run.app.write("efuse.bin", efuse_image());
    }
    start(f, {"--fault", "weak:" + cmd + ":" + std::to_string(c.weak_bit)});
    write.insert(write.end(), {"--report", "@report.json", "--events", "@events.jsonl"});
    loomtest::LoomLineResult w = run.on_chip(write);
    EXPECT_TRUE(loomtest::ran(w, 1, "Verify failed"));
    EXPECT_TRUE(loomtest::ran(w, 1, "ErrorCode: 0022"));

    const json result = json::parse(run.app.read_text("report.json")).at("result");
    EXPECT_EQ(result.at("status"), "failure") << result.dump();
    EXPECT_EQ(result.at("code"), "0022") << result.dump();
    const json ended = last_line("events.jsonl");
    EXPECT_EQ(ended.at("event"), "run_ended") << ended.dump();
    EXPECT_EQ(ended.at("result"), "failure") << ended.dump();
    EXPECT_EQ(ended.at("tool_code"), "0022") << ended.dump();
    const json runs = recorded_runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().at("result"), "failure") << runs.back().dump();
    EXPECT_EQ(runs.back().at("tool_code"), "0022") << runs.back().dump();

    run.sim.reset();  // flushes the frame log
    std::vector<std::int64_t> order;
    for (auto [sent, addr] : efuse_writes(run.app.read_text("frames.jsonl"))) {
        order.push_back(addr);
    }
    EXPECT_EQ(order, f.order);
}

// Bit 0 of efuse_image's bytes 0 and 256 is set; 0x10 * 8 + 1 is bit 1 of 0xDE.
INSTANTIATE_TEST_SUITE_P(
    Writes, EfuseWeakFuseE2e,
    testing::Values(WeakCase{"kr420_file", {"kr420", "a0", false, {0}}, false, 0},
                    WeakCase{"kr530_file_secure", {"kr530", "a0", true, {256}}, false, 256 * 8},
                    WeakCase{"kr532rt_file_secure", {"kr532rt", "a1", true, {0}}, false, 0},
                    WeakCase{
                        "kr310_encrypted_data", {"kr310", "a0", false, {0}}, true, 0x10 * 8 + 1}),
    [](const auto& info) { return std::string(info.param.name); });
