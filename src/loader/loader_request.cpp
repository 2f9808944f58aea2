// The request's values from their texts, and the option-list entry point.
#include "loader/loader_request.h"

#include <algorithm>

#include "core/korv_error.h"
#include "core/korv_utils.h"
#include "core/loader_options.h"
#include "loader/efuse_image.h"
#include "loader/loader_util.h"

namespace {

// Turns setting texts and loader option words into the typed fields of a LoaderRequest. Values
// refused here go through one helper that records and logs the option error code before it throws
// KorvError, so the code is already set when a caller catches the exception. Skip ranges end up in
// two parallel lists, where an address and its length share an index.
[[noreturn]] void refuse(const std::string& line) {
    loader::print_error_code(ToolCode::OptionSetUnsupported);
    throw KorvError(line);
}

std::optional<std::int64_t> as_address(const std::optional<std::uint64_t>& value) {
    return value ? std::optional<std::int64_t>(static_cast<std::int64_t>(*value)) : std::nullopt;
}

}  // namespace

std::string efuse_mask_of(const LoaderRequest& request) {
    return request.efuse_mask_file.empty() ? efuse::efuse_mask_path(request.efuse_file)
                                           : request.efuse_mask_file;
}

std::optional<EraseMode> erase_mode_of(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const std::int64_t mode = loader::parse_int(text).value_or(1);
    // The range test has to come before the cast, because EraseMode names only 0 to 2: "3" and
    // "-1" are refused, while "x" has already become 1.
    if (mode < 0 || mode > 2) {
        refuse("Error: The erase mode " + text +
               " is not 0 (no erase), 1 (erase each file's range) or 2 (erase the whole chip)");
    }
    return static_cast<EraseMode>(mode);
}

void parse_skip_ranges(const std::string& given, LoaderRequest& request) {
    std::string text = given;
    std::erase(text, ' ');
    if (text.empty()) {
        return;
    }
    // Only one trailing separator is dropped. With "1,2;;" one is left, so the loop runs once more
    // with pos equal to the text's size and refuses the empty part.
    if (text.back() == ';') {
        text.pop_back();
    }
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t semi = text.find(';', pos);
        const std::string part =
            text.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
        const std::size_t comma = part.find(',');
        const auto addr = loader::parse_num(part.substr(0, comma));
        const auto len =
            comma == std::string::npos ? std::nullopt : loader::parse_num(part.substr(comma + 1));
        if (!addr || !len) {
            refuse("Error: The skip mode " + given + " is not valid");
        }
        // Both numbers have parsed by now, so the two lists grow together: "0x1000,0x100;8192,16"
        // appends 4096 and 8192 as addresses, 256 and 16 as lengths.
        request.skip_addr.push_back(*addr);
        request.skip_len.push_back(*len);
        if (semi == std::string::npos) {
            break;
        }
        pos = semi + 1;
    }
}

LoaderRequest loader_request_from_options(const std::vector<std::string>& words,
                                          LoaderRequest request) {
    const LoaderArgs args = eflash_loader_parser_init().parse(words);
    request.prepare_only = args.none;
    request.write = args.write;
    request.erase = args.erase;
    request.read = args.read;
    request.flash = args.flash;
    request.flash_otp = args.flash_otp;
    request.efuse = args.efuse;
    request.lock = args.lock;
    request.whole_chip_erase = args.whole_chip_erase();
    // A whole-chip erase takes no range from the words; start and end then keep what the passed-in
    // request held.
    if (!request.whole_chip_erase) {
        request.start = as_address(args.start_addr());
        request.end = as_address(args.end_addr());
    }
    request.file = args.file;
    // Without this word the request's own value survives, unlike the flags above, which are
    // overwritten either way.
    if (args.loadfile) {
        request.loadfile = args.loadfile;
    }
    if (args.mac) {
        request.mac = *args.mac;
    }
    return request;
}
