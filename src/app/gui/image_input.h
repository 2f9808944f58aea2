// The checks of the Add Image window on a typed image name, address and file.
#pragma once

#include <optional>
#include <string>

namespace desk {

// The first refusal for the typed values, as the log line that says it; nullopt when the row
// may be handed to the page. Empty fields are the window's business and not checked here.
std::optional<std::string> check_image_input(const std::string& name, const std::string& address,
                                             const std::string& file);

// The row address of a typed one: "0x" and the text with every "0x" and "0X" removed.
std::string row_address(const std::string& typed);

}  // namespace desk
