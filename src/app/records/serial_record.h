// The serial record a run writes into flash: 16 bytes, "LMSN", the serial number (32 bits,
// little-endian), four reserved zero bytes, and the CRC-32 (zlib's) of the first 12 bytes,
// little-endian.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/bytes.h"

Bytes serial_record(std::uint32_t serial);

// A private folder of this process that holds the run's serial record image; removed with
// the object (a folder left by a killed process is removed by the next one).
class SerialImageDir {
  public:
    SerialImageDir();
    ~SerialImageDir();
    SerialImageDir(const SerialImageDir&) = delete;
    SerialImageDir& operator=(const SerialImageDir&) = delete;

    // Writes the record of `serial` as "serial_<serial>.bin" and returns its path.
    std::filesystem::path write(std::uint32_t serial) const;

  private:
    std::filesystem::path _dir;
};
