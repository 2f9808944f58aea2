// The chip support module registry: one read-only record per chip type holding its tables,
// routines and the facts in which the chip types differ, so that code outside this folder reads
// values instead of comparing chip type names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "chipsupport/bootheader_table.h"
#include "core/bytes.h"

namespace chipsupport {

// Addresses of one debug probe's mailbox and load area, each eight hex digits, most significant
// first. The fields are `<probe>_shake_hand_addr`, `<probe>_data_addr`, ... with the probe prefix
// dropped, so that the three probe links can share code that reads them.
struct ProbeLoadCfg {
    std::string_view shake_hand_addr;
    std::string_view data_addr;
    std::string_view load_addr;
    std::string_view core_type;  // always "RISC-V"
    int set_tif;                 // 0 selects JTAG
    std::string_view run_addr;
};

// Result of signing and/or encrypting a loader image: (false, empty) when neither was asked for.
using LoaderImageResult = std::pair<bool, Bytes>;

// Signs and/or encrypts a plain loader image file with the chip's own header places.
// sign/encrypt: only zero versus non-zero counts. aes_key/aes_iv: hex text. Key files are PEM;
// a non-empty privatekey_str (base64 body of an EC private key) takes precedence over the files,
// publickey_str likewise for the public key. Every failure (missing or short file, bad key, bad
// AES text, signing error) throws KorvError on every chip type; the caller fails its step.
using EncryptLoaderBinDo = LoaderImageResult (*)(const std::string& loader_path, int sign,
                                                 int encrypt, const std::string& aes_key,
                                                 const std::string& aes_iv,
                                                 const std::string& publickey_file,
                                                 const std::string& privatekey_file,
                                                 const std::string& privatekey_str,
                                                 const std::string& publickey_str);

struct ImgCreateDo {
    EncryptLoaderBinDo encrypt_loader_bin_do;
};

// Bytes the boot ROM client sends instead of "run_image" (kr420 only; null elsewhere).
struct ChipTypePatch {
    Bytes (*img_load_create_predata_before_run_img)();
};

// Which header section feeds the clock/PLL parameter block and which bytes of the built header
// form it. length 0: the chip takes no clock parameter block.
struct ClockParaCfg {
    std::string_view section;
    int start;
    int length;
};

// Which class of the flash loader driver serves the chip type.
enum class DriverClass { kr310, kr420, kr420e, kr530, other };

// The command time-out the chip is told: by the boot ROM client right after reading the boot
// information, and by the flash loader driver before data chunks and efuse writes. Revision a0
// has no "set_timeout" command: a "memory_write" puts the time-out (ms) into the upper half of a
// register word whose lower half holds `a0_low_half`.
struct CommandTimeoutCfg {
    bool sent = false;  // false: the chip keeps its own time-out
    std::uint16_t boot_rom_ms = 0;
    std::uint16_t loader_ms = 0;
    std::uint32_t a0_register = 0;
    std::uint16_t a0_low_half = 0;
};

// How the chip lays out its efuse block writes.
struct EfuseLayoutCfg {
    bool whole_blocks = false;       // whole 128/128/256-byte blocks, highest first
    bool block_crc_from_a1 = false;  // from revision a1 on, a CRC-32 follows the non-whole writes
};

// Where the kr530 driver class finds the flash pin in the boot information: six bits from bit
// `shift` of the little-endian word at byte `word_at`.
struct FlashPinPlace {
    std::size_t word_at = 8;
    int shift = 14;
};

// One chip type's record. The defaults are what every chip type outside the registry gets: the
// base behaviour of the flash loader driver and the boot ROM protocol of the kr310.
struct ChipSupportModule {
    std::string_view chip_type;
    DriverClass driver_class = DriverClass::other;
    BootHeaderCfgKeys bootheader_cfg_keys{};
    ProbeLoadCfg jlink_load_cfg{};
    ProbeLoadCfg cklink_load_cfg{};
    ProbeLoadCfg openocd_load_cfg{};
    ImgCreateDo img_create_do{};
    ChipTypePatch chiptype_patch{};
    ClockParaCfg clock_para{};
    // A probe starts a loaded image at the probe settings' run address (J-Link through its
    // Commander, CK-Link through the PC register) instead of at the image's own entry word.
    bool probe_start_at_run_addr = false;

    // ---- Boot ROM protocol ------------------------------------------------------------------
    std::string_view boot_header_entry = "load_boot_header";  // command that loads the header
    bool sha384_variant = false;  // sign type 2 selects the 384-bit image layout
    int sync_window_ms = 6;       // how long one sync burst lasts on the line
    bool isp_shakehand = true;    // the ISP boot loader announces the hand-shake before readiness
    CommandTimeoutCfg command_timeout{};

    // ---- Host settings ----------------------------------------------------------------------
    std::string_view crystal = "auto";                // names the flash loader binary
    std::string_view openocd_target = "tgt_420.cfg";  // OpenOCD target file
    EfuseLayoutCfg efuse{};
    FlashPinPlace flash_pin{};
    std::int64_t loader_cmd_timeout_ms = 2000;  // longest wait of the flash loader between commands

    // ---- Flash loader driver ----------------------------------------------------------------
    int mac_len = 6;            // MAC address bytes in the efuse
    int default_flash_pin = 0;  // flash pin when the loader configuration leaves it empty
    int isp_load_function = 2;  // how step 2 brings the loader up in ISP mode
    // Chip ID in the boot information: false: bytes 17..12 reversed (6 bytes); true: bytes
    // 16..23 in stored order (8 bytes).
    bool chip_id_8_bytes = false;
    // Erase answers wait with the erase time-out (true) or the default receive time-out.
    bool erase_wait_uses_erase_timeout = true;
    bool isp_handshake_timeout = false;         // the handshake uses the ISP handshake time-out
    bool isp_boot_speed_is_load_speed = false;  // in ISP mode the boot ROM runs at load speed
    bool reset_in_isp_mode = false;             // step 9 resets in ISP mode even without "reset"
    bool decompress_write_allowed = true;       // the loader takes xz streams
    bool sign_loader_in_step1 = false;  // secure runs sign/encrypt the loader before the link
    bool efuse_secure_channel = true;   // efuse traffic goes over the ECDH channel
};

// The module registered under exactly this chip type (lower case, no trimming). Throws
// KorvError ("Unsupported chip type ...") for any other text. Safe from any thread: the registry
// is built at compile time and never changes.
const ChipSupportModule& get_chip_module(std::string_view chip_type);

// The same lookup without throwing: nullptr when the chip type is not registered.
const ChipSupportModule* find_chip_module(std::string_view chip_type) noexcept;

// The registered module, or for any other text the record of default values (empty chip type,
// no tables or routines) that unregistered chip types get.
const ChipSupportModule& chip_facts(std::string_view chip_type) noexcept;

}  // namespace chipsupport
