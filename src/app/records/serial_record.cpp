// The serial record image.
#include "app/records/serial_record.h"

#include "core/korv_bytes.h"
#include "core/korv_crypto.h"
#include "core/korv_paths.h"
#include "core/run_temp_dir.h"

namespace fs = std::filesystem;

// Builds the serial record in memory and, through SerialImageDir, puts it in a file. The folder is
// made by the constructor and deleted with the object, so a path from write is good only while the
// object lives.
Bytes serial_record(std::uint32_t serial) {
    Bytes record = {'L', 'M', 'S', 'N'};
    const Bytes number = korv_utils::int_to_4bytearray_l(serial);
    record.insert(record.end(), number.begin(), number.end());
    record.insert(record.end(), 4, 0);
    // Computed before it is appended, so it covers just the 12 bytes gathered so far.
    const Bytes crc = korv_utils::get_crc32_bytearray(record);
    record.insert(record.end(), crc.begin(), crc.end());
    return record;
}

SerialImageDir::SerialImageDir()
    : _dir(make_run_temp_dir(fs::temp_directory_path(), "loom-serial-")) {}

SerialImageDir::~SerialImageDir() {
    // With an error code remove_all reports a failed removal instead of throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(_dir, ignored);
}

fs::path SerialImageDir::write(std::uint32_t serial) const {
    const fs::path path = _dir / ("serial_" + std::to_string(serial) + ".bin");
    const Bytes record = serial_record(serial);
    korv_utils::write_file_atomic(
        path, std::string_view(reinterpret_cast<const char*>(record.data()), record.size()));
    return path;
}
