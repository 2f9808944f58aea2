// The two error code tables and the process-wide error code store.
//
// Chip status codes (four lower-case hex digits) name the status of a chip's failure
// acknowledgement; they come from the chip and stay text. Tool result codes (ToolCode, printed as
// four hex digits with upper-case letters) say why an operation failed; the store keeps the first
// one recorded since the last reset (ToolCode::NoneRecorded, "FFFF" = none). The store is guarded
// by a lock of its own; every function here may be called from any thread.
#pragma once

#include <map>
#include <string>

#include "core/tool_code.h"

namespace korv_utils {

// Chip status code -> name, e.g. "0003" -> "FLASH_ERASE_ERROR".
const std::map<std::string, std::string>& korv_error_code();
// Tool result code text -> message, e.g. "0050" -> "IMG LOAD HANDSHAKE FAIL"; "FFFF" -> "BURN
// RETRY FAIL".
const std::map<std::string, std::string>& eflash_loader_error_code();

// The four-digit text of a tool code, e.g. ToolCode::FlashWriteFail -> "0036".
std::string tool_code_text(ToolCode code);
// The tool code of a four-digit text from outside the program; throws KorvError for a text that
// is not in the tool table (case matters: "003a" is refused).
ToolCode tool_code_from_text(const std::string& text);

// Records a tool code: stored only when the store holds NoneRecorded (first code wins);
// recording NoneRecorded always resets the store.
void set_error_code(ToolCode code);
// Resets the store to NoneRecorded and forgets the failure cause.
void clear_global();

// The failure cause: a sentence for the user that says why a run could not even reach the chip
// (e.g. "cannot open port /dev/ttyUSB9: No such file or directory"), which the tool code alone
// does not tell. Kept beside the code: the first one recorded since the last clear wins.
void set_failure_cause(const std::string& text);
void clear_failure_cause();
// The recorded cause, or "" when there is none.
std::string failure_cause();
// The text of the store's current code.
std::string error_code_num();

// {"ErrorCode": "<code>", "ErrorMsg":"<message>"} for the store's current code.
std::string get_error_code_msg();
// The same text for a tool code text, e.g. the code of a run's own RunTrace.
std::string error_code_msg(const std::string& code);
// "ErrorCode: <code>, ErrorMsg: <message>" for a tool code.
std::string error_code_report(ToolCode code);
// Name of a chip status code (lower-case hex digits); throws KorvError for an unknown code.
std::string get_error_code_korv(const std::string& code);

}  // namespace korv_utils
