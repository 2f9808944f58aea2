// The flash loader command exchange: frames and the retry rule.
#include <stdexcept>

#include "core/korv_utils.h"
#include "core/run_stop.h"
#include "loader/loader_commands.h"
#include "loader/loader_session.h"

namespace ku = korv_utils;

// Frames loader commands, sends them over the session's link and reads one answer for each.
// send_cmd looks the id up by name and tries once, while process_cmd_with_retry repeats a failed
// command after prepare_retry. Both end in process_one_cmd, where a stop request fails the command
// before anything is written.
Bytes loader::build_frame(std::uint8_t id, const Bytes& payload) {
    Bytes len = ku::int_to_2bytearray_l(static_cast<std::int64_t>(payload.size()));
    // The sum takes in both length bytes and the payload but not the id, and its low byte is kept:
    // payload 01 02 gives 2 + 1 + 2 = 5.
    unsigned sum = len[0] + len[1];
    for (auto b : payload) {
        sum += b;
    }
    Bytes frame(4 + payload.size());
    frame[0] = id;
    frame[1] = static_cast<std::uint8_t>(sum & 0xFF);
    frame[2] = len[0];
    frame[3] = len[1];
    std::copy(payload.begin(), payload.end(), frame.begin() + 4);
    return frame;
}

LinkResponse LoaderSession::process_one_cmd(const std::string& name, std::uint8_t id,
                                            const Bytes& payload) {
    // Between two commands is where a run stops for a signal: the last answer is in.
    if (ku::stop_requested()) {
        return {LinkStatus::failed(), {}};
    }
    link().write(loader::build_frame(id, payload));
    if (loader::is_response_command(name)) {
        return link().deal_response();
    }
    // A command outside the response list gets only an acknowledgement, so its data stays empty.
    return {link().deal_ack(), {}};
}

std::uint8_t loader::command_id(const std::string& name) {
    auto cmd = loader::find_command(name);
    if (!cmd) {
        throw std::logic_error("unknown loader command " + name);
    }
    return cmd->id;
}

LinkResponse LoaderSession::send_cmd(const std::string& name, const Bytes& payload) {
    return process_one_cmd(name, loader::command_id(name), payload);
}

LinkResponse LoaderSession::process_cmd_with_retry(const std::string& name, const Bytes& payload,
                                                   int extra_retries) {
    return process_cmd_with_retry(name, loader::command_id(name), payload, extra_retries);
}

LinkResponse LoaderSession::process_cmd_with_retry(const std::string& name, std::uint8_t id,
                                                   const Bytes& payload, int extra_retries) {
    int limit = _checksum_err_retry_limit + extra_retries;
    LinkResponse r = process_one_cmd(name, id, payload);
    // The limit counts repeats, not sends: a limit of 3 allows four sends. A stop signal ends the
    // loop early, and the caller gets the last failed answer.
    for (int retry = 0; !r.status.is_ok() && retry < limit && ku::stop_signal() == 0; ++retry) {
        prepare_retry(name);
        r = process_one_cmd(name, id, payload);
    }
    return r;
}
