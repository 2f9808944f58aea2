// The two error code tables and the process-wide error code store.
//
// Chip status codes (four lower-case hex digits) name the status of a chip's failure
// acknowledgement. Tool result codes (four hex digits, upper-case letters) say why an operation
// failed; the store keeps the first one recorded since the last reset ("FFFF" = none). The store is
// guarded by a lock of its own; every function here may be called from any thread.
#pragma once

#include <map>
#include <string>

namespace korv_utils {

// Chip status code -> name, e.g. "0003" -> "FLASH_ERASE_ERROR".
const std::map<std::string, std::string>& korv_error_code();
// Tool result code -> message, e.g. "0050" -> "IMG LOAD HANDSHAKE FAIL"; "FFFF" -> "BURN RETRY
// FAIL".
const std::map<std::string, std::string>& eflash_loader_error_code();

// Records a tool code: stored only when the store holds "FFFF" (first code wins); recording
// "FFFF" always resets the store.
void set_error_code(const std::string& code);
// Resets the store to "FFFF".
void clear_global();
// The store's current code.
std::string error_code_num();

// {"ErrorCode": "<code>", "ErrorMsg":"<message>"} for the store's current code.
// Throws KorvError when the stored code is not in the tool table.
std::string get_error_code_msg();
// "ErrorCode: <code>, ErrorMsg: <message>" for a tool code; throws KorvError for an unknown code.
std::string error_code_report(const std::string& code);
// Name of a chip status code (lower-case hex digits); throws KorvError for an unknown code.
std::string get_error_code_korv(const std::string& code);

}  // namespace korv_utils
