// Checks that several operations of the front share.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "app/run_config.h"

namespace front {

// The record's flash group, or an empty one when the builder left it out.
RunFlash flash_group(const RunConfig& config);

// The no-port text (logged) when the record lacks a port, else "".
std::string port_error(const RunConfig& config);

// The range of a read or erase: both addresses hex and start below end. Returns the error
// text ("" when fine) and logs it after "Error: ".
std::string check_range(const std::string& start, const std::string& end);

// The read target: `file` of the record, else "flash.bin"; logs "Save as ...".
std::string read_target(const RunConfig& config);

// Logs "Error: " and the text, and returns the text.
std::string logged_error(const std::string& text);

// logged_error for what ended an operation by an exception; a text that already begins with
// "Error: " keeps one.
std::string logged_exception(const std::exception& e);

}  // namespace front
