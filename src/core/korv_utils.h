// The shared services of every layer in one include: log output, error codes, byte and hex
// helpers, CRC/SHA/AES, paths, keys and OTP parameter packing.
#pragma once

#include "core/bytes.h"
#include "core/korv_bytes.h"
#include "core/korv_crypto.h"
#include "core/korv_error.h"
#include "core/korv_error_codes.h"
#include "core/korv_keys.h"
#include "core/korv_log.h"
#include "core/korv_otp_param.h"
#include "core/korv_paths.h"
#include "core/korv_text.h"
