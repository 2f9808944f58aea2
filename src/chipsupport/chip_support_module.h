// The chip support module registry: one read-only record of tables and routines per chip type.
#pragma once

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

struct ChipSupportModule {
    std::string_view chip_type;
    BootHeaderCfgKeys bootheader_cfg_keys;
    ProbeLoadCfg jlink_load_cfg;
    ProbeLoadCfg cklink_load_cfg;
    ProbeLoadCfg openocd_load_cfg;
    ImgCreateDo img_create_do;
    ChipTypePatch chiptype_patch;
    ClockParaCfg clock_para;
    // A probe starts a loaded image at the probe settings' run address (J-Link through its
    // Commander, CK-Link through the PC register) instead of at the image's own entry word.
    bool probe_start_at_run_addr = false;
};

// The module registered under exactly this chip type (lower case, no trimming). Throws
// KorvError ("Unsupported chip type ...") for any other text. Safe from any thread: the registry
// is built at compile time and never changes.
const ChipSupportModule& get_chip_module(std::string_view chip_type);

// The same lookup without throwing: nullptr when the chip type is not registered.
const ChipSupportModule* find_chip_module(std::string_view chip_type) noexcept;

}  // namespace chipsupport
