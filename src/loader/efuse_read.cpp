// Efuse reads: an efuse range (plain or over the secure channel) and the
// MAC address with its CRC-32.
#include "core/korv_utils.h"
#include "loader/agreed_read.h"
#include "loader/efuse_ops.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;

// Plain and secure reads share this path: `channel` selects the command name and whether each
// answer is decrypted, so a secure caller must have agreed the channel first. With `handshake`
// false, as write_block passes it, the chip must already be answering. Data is returned only when
// the reads agreed and, if a file is given, the save succeeded as well.
BytesResult EfuseOps::efuse_read(std::int64_t address, std::int64_t length, bool handshake,
                                 const std::optional<std::string>& file,
                                 const efuse::EcdhChannel* channel) {
    if (!_session.handshake_if(handshake, "Flash load handshake")) {
        return {false, {}};
    }
    const char* cmd = channel != nullptr ? "efuse_security_read" : "efuse_read";
    // Runs one command and keeps two failures apart: nullopt means the chip refused the command,
    // while empty Bytes means an answer came but cannot be used.
    auto command = [&](std::int64_t at, std::int64_t n) -> std::optional<Bytes> {
        LinkResponse r = _session.send_cmd(cmd, loader::address_length(at, n));
        if (!r.status.is_ok()) {
            return std::nullopt;
        }
        if (channel == nullptr) {
            return r.data;
        }
        // A secure answer of a broken length cannot be decrypted; it counts as a corrupted one.
        return r.data.size() % 16 == 0 ? channel->ecdh_decrypt_data(r.data) : Bytes{};
    };
    // The operation's own shape is one command for the whole range.
    const std::int64_t piece = loader::second_shape_piece(length);
    auto result = loader::read_until_agreed(
        length, piece, _session.retry_limit(), [this] { _session.prepare_retry("efuse_read"); },
        [&](const loader::ReadPass& pass) {
            // The last size is the step per command: `length` covers the whole range in one go,
            // `piece` splits it when the pass asks for that.
            return loader::read_in_commands(address, length, pass.in_pieces ? piece : length,
                                            command);
        });
    ku::printf("Read efuse");
    // Bytes from any other outcome are dropped, so a caller such as write_block cannot mistake a
    // disputed read for the fuse contents.
    if (result.outcome != loader::AgreedRead::Outcome::agreed) {
        loader::report_failed_read(
            result,
            loader::format("Efuse read of %lld bytes at 0x%llX", static_cast<long long>(length),
                           static_cast<unsigned long long>(address)),
            ToolCode::EfuseReadFail);
        return {false, {}};
    }
    ku::printf("Finished");
    if (file && !loader::save_read_data(*file, result.data)) {
        return {false, {}};
    }
    return {true, std::move(result.data)};
}

BytesResult EfuseOps::efuse_read_main_process(std::int64_t address, std::int64_t length,
                                              bool handshake,
                                              const std::optional<std::string>& file,
                                              bool security_read) {
    if (!security_read) {
        return efuse_read(address, length, handshake, file, nullptr);
    }
    // Checked before the handshake, so a hopeless request causes no chip traffic: 32 bytes are two
    // cipher blocks and pass, 20 bytes leave 4 over and are refused.
    if (length % 16 != 0) {
        ku::printf(loader::format(
            "Error: An efuse read of %lld bytes cannot go over the secure channel: its length is "
            "not a multiple of 16",
            static_cast<long long>(length)));
        return {false, {}};
    }
    // A read on its own agrees a fresh channel key, as every secure efuse operation does.
    if (!_session.handshake_if(handshake, "Flash load handshake")) {
        return {false, {}};
    }
    auto channel = efuse::get_ecdh_shared_key(_session, false);
    if (!channel) {
        return {false, {}};
    }
    // The handshake is already done, hence false. The channel lives in this frame, so the pointer
    // stays valid for the whole read, retries included.
    return efuse_read(address, length, false, file, &*channel);
}

// The answer is the address followed by four CRC bytes. With mac_length 6, bytes 0 to 5 are the
// address and 6 to 9 the CRC; anything after them is ignored.
BytesResult EfuseOps::efuse_read_mac_addr_process(int mac_length) {
    const auto mac_len = static_cast<std::size_t>(mac_length);
    if (!_session.ensure_handshake("Flash load handshake")) {
        return {false, {}};
    }
    ku::printf("Read mac addr");
    LinkResponse r = _session.send_cmd("efuse_read_mac", {});
    if (!r.status.is_ok()) {
        loader::print_error_code(ToolCode::EfuseReadMacAddrFail);
        return {false, {}};
    }
    // Must come before the two copies below, whose iterators would otherwise run past the end of a
    // short answer.
    if (r.data.size() < mac_len + 4) {
        ku::printf("Error: The mac answer has ", r.data.size(), " bytes, ", mac_len + 4,
                   " expected");
        loader::print_error_code(ToolCode::EfuseMacAddrCrcFail);
        return {false, {}};
    }
    Bytes mac(r.data.begin(), r.data.begin() + static_cast<std::ptrdiff_t>(mac_len));
    Bytes received(r.data.begin() + static_cast<std::ptrdiff_t>(mac_len),
                   r.data.begin() + static_cast<std::ptrdiff_t>(mac_len + 4));
    // The four bytes are compared in the order they were sent; the reversal below only serves to
    // print both values as comparable numbers.
    if (ku::get_crc32_bytearray(mac) != received) {
        ku::printf(loader::format(
            "Error: The mac crc is 0x%08X, the chip sent 0x%08X", ku::crc32_value(mac),
            static_cast<unsigned>(ku::bytearray_to_int(ku::bytearray_reverse(received)))));
        loader::print_error_code(ToolCode::EfuseMacAddrCrcFail);
        return {false, {}};
    }
    return {true, mac};
}
