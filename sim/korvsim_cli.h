// Command line of the korvsim program: the serving options and the mkimage sub-command.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "sim/chip_config.h"
#include "sim/faults.h"
#include "sim/mkimage.h"
#include "sim/pty_server.h"

namespace korvsim {

struct ServeArgs {
    ServeOptions serve;
    std::string chip = "kr310";
    std::string revision = "a0";
    std::string flash_file, jedec_id = "c84016", jedec_valid = "00", otp_param;
    std::string flash2_file, flash2_jedec_id;
    std::string mac, efuse_file;
    std::uint32_t flash_pin = 0;
    int sign_type = 0, encrypt_type = 0;
    std::string aes_key_file, image_pubkey_file, root_key_file, password_file;
    std::uint32_t erase_ms_per_sector = 0, chip_erase_ms = 0, pending_interval_ms = 500;
    std::optional<std::uint32_t> max_payload;  // default: the chip's
    bool firmware_isp = false, usb_bridge = false;
    bool exit_with_parent = false;
    std::uint32_t isp_speed = 2000000;
    std::string log_file;
    std::vector<std::string> faults;
};

struct MkimageArgs {
    std::string chip, output;
    std::vector<std::string> segments;  // ADDR=FILE
    std::string entry;
    bool crc_ignore = false, hash_ignore = false;
};

void add_serve_options(CLI::App& app, ServeArgs& args);
void add_mkimage_options(CLI::App& command, MkimageArgs& args);

// Throws KorvError with a message for the user on any bad value or unreadable file.
ChipConfig make_chip_config(const ServeArgs& args);
std::vector<Fault> make_faults(const ServeArgs& args);
ImageSpec make_image_spec(const MkimageArgs& args);
// Writes the image through a temporary file and a rename, so a failed run leaves no image.
void write_file_atomically(const std::string& path, const Bytes& data);

std::optional<Bytes> parse_hex(const std::string& text);
std::optional<std::uint32_t> parse_number(const std::string& text);  // "0x" hex or decimal

}  // namespace korvsim
