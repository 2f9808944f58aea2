// The efuse operations of the loader driver that are not call points of the run steps: the
// write of an image or file, the write of data at an address, reads over an agreed channel, and
// the decryption of encrypted efuse data. Each works on the driver it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "loader/base_eflash_loader.h"
#include "loader/efuse_channel.h"

namespace efuse {

// Writes an efuse file (with its mask file, created from the image when missing) or an image
// with its mask, block by block, verifying each block at `verify_level` 1.
bool efuse_load_main_process(BaseEflashLoader& d, const std::optional<std::string>& efuse_file,
                             const std::optional<std::string>& mask_file, const Bytes& efuse_data,
                             const Bytes& mask_data, int verify_level, bool security_write);

// Writes `data_hex` at efuse `address` (mode is always 0 here).
bool efuse_load_data_process(BaseEflashLoader& d, const std::string& data_hex, std::int64_t address,
                             int mode, int verify_level, bool handshake, bool security_write);

// One efuse read, decrypted with `channel` when given (the efuse_security_read command).
BytesResult efuse_read(BaseEflashLoader& d, std::int64_t address, std::int64_t length,
                       bool handshake, const std::optional<std::string>& file,
                       const EcdhChannel* channel);

// RSA PKCS#1 v1.5 decryption of encrypted efuse data (hex text, 128-byte cipher blocks) with
// the efuse data private key of the keys file. Throws KorvError with a clear message (never a
// key) for missing or bad keys, bad hex text or a failed decryption.
Bytes decrypt_efuse_data(const std::string& efuse_encrypted_hex);

}  // namespace efuse
