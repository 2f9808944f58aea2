// The flash OTP operations of the loader driver that are not call points of the run steps:
// reading the parameter record, the sizes it gives and the lock check of step 4.
#pragma once

#include <cstdint>
#include <utility>

#include "core/bytes.h"
#include "loader/base_eflash_loader.h"

namespace otp {

// flash_otp_get_para: (true, record) or (false, empty) with code 003B.
BytesResult flash_otp_get_para_main_process(BaseEflashLoader& d);

// (region size, OTP size) of the record; logs "Read flash otp param".
std::pair<std::int64_t, std::int64_t> flash_otp_get_size(const Bytes& record);

// True when the run's request may go on. Reads the lock bits from the flash status registers;
// sets d.exit when the request itself is invalid and clears the lock option when the lock bits
// are shared.
bool flash_otp_check_lock(BaseEflashLoader& d, const Bytes& record);

}  // namespace otp
