// The efuse operations of a run: the efuse file or image write, block by block per chip family,
// data written at an address, encrypted efuse data, efuse reads (plain or over the secure
// channel) and the MAC address. They talk to the chip through the loader session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "loader/chip_hooks.h"
#include "loader/efuse_channel.h"
#include "loader/efuse_image.h"
#include "loader/flash_ops.h"
#include "loader/loader_session.h"

class EfuseOps {
  public:
    EfuseOps(LoaderSession& session, const ChipIdentity& chip, ChipHooks& hooks)
        : _session(session), _chip(chip), _hooks(hooks) {}

    // The MAC address (mac_len bytes) with its CRC-32 checked.
    BytesResult efuse_read_mac_addr_process(int mac_len);
    bool efuse_load_specified(const std::optional<std::string>& efuse_file,
                              const std::optional<std::string>& mask_file, const Bytes& efuse_data,
                              const Bytes& mask_data, efuse::EfuseCheck check, bool security_write);
    // Decrypts and writes the request's encrypted efuse data at `start`.
    bool efuse_load_encrypted_data(const std::string& efuse_encrypted_hex, const std::string& start,
                                   efuse::EfuseCheck check, bool security_write);
    BytesResult efuse_read_main_process(std::int64_t address, std::int64_t length, bool handshake,
                                        const std::optional<std::string>& file, bool security_read);

    // Writes an efuse file (with its mask file, created from the image when missing) or an image
    // with its mask, block by block, reading each block back and judging it by `check`.
    bool efuse_load_main_process(const std::optional<std::string>& efuse_file,
                                 const std::optional<std::string>& mask_file,
                                 const Bytes& efuse_data, const Bytes& mask_data,
                                 efuse::EfuseCheck check, bool security_write);
    // Writes `data_hex` at efuse `address` (mode is always 0 here).
    bool efuse_load_data_process(const std::string& data_hex, std::int64_t address, int mode,
                                 efuse::EfuseCheck check, bool handshake, bool security_write);
    // One efuse read, decrypted with `channel` when given (the efuse_security_read command).
    BytesResult efuse_read(std::int64_t address, std::int64_t length, bool handshake,
                           const std::optional<std::string>& file,
                           const efuse::EcdhChannel* channel);

  private:
    // The plain image of an efuse file; protected files are decrypted and CRC-checked.
    std::optional<Bytes> read_efuse_file(const std::string& file);
    bool write_block(const efuse::BlockWrite& w, efuse::EfuseCheck check,
                     const efuse::EcdhChannel* channel, bool with_crc);
    bool write_image(const Bytes& image, const Bytes& mask, efuse::EfuseCheck check,
                     bool security_write);

    LoaderSession& _session;
    const ChipIdentity& _chip;
    ChipHooks& _hooks;
};

namespace efuse {

// RSA PKCS#1 v1.5 decryption of encrypted efuse data (hex text, 128-byte cipher blocks) with
// the efuse data private key of the keys file. Throws KorvError with a clear message (never a
// key) for missing or bad keys, bad hex text or a failed decryption.
Bytes decrypt_efuse_data(const std::string& efuse_encrypted_hex);

}  // namespace efuse
