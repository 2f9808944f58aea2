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

// The file a read stores its data in: `file`, else "flash.bin".
std::string read_file_name(const std::optional<std::string>& file);

// The read target of the record (read_file_name of its `file`); logs "Save as ...". Throws
// KorvError with the sentence of output_file_problem when the read could not be stored there,
// before the read reaches the chip.
std::string read_target(const RunConfig& config);

// Logs "Error: " and the text, and returns the text.
std::string logged_error(const std::string& text);

// logged_error for what ended an operation by an exception; a text that already begins with
// "Error: " keeps one.
std::string logged_exception(const std::exception& e);

}  // namespace front
