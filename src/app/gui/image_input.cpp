// Add Image checks.
#include "app/gui/image_input.h"

#include <filesystem>

#include "core/korv_bytes.h"
#include "core/text_util.h"

namespace desk {

namespace {

// Hexadecimal once every "0x" is gone, with one "0X" prefix allowed as a hex reader takes it;
// the text "partition" also passes.
bool typed_hex(const std::string& text) {
    if (text == "partition") {
        return true;
    }
    std::string rest = korv_utils::replace_all(text, "0x", "");
    if (rest.starts_with("0X")) {
        rest.erase(0, 2);
    }
    return korv_utils::verify_hex_num(korv_utils::trim(rest));
}

std::size_t characters(const std::string& utf8) {
    std::size_t count = 0;
    for (unsigned char c : utf8) {
        count += (c & 0xC0) != 0x80;
    }
    return count;
}

}  // namespace

std::optional<std::string> check_image_input(const std::string& name, const std::string& address,
                                             const std::string& file) {
    if (characters(name) > 10) {
        return "The length of image name must less than 10, add image failed";
    }
    if (!typed_hex(address)) {
        return address + " is an invalid hexadecimal value, add image failed";
    }
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        return "Image file does not exist, adding image failed";
    }
    return std::nullopt;
}

std::string row_address(const std::string& typed) {
    return "0x" + korv_utils::replace_all(korv_utils::replace_all(typed, "0x", ""), "0X", "");
}

}  // namespace desk
