// Reading and showing the records target.
#include "app/records/db_target.h"

#include <cstdlib>
#include <filesystem>

#include "core/korv_paths.h"

namespace {

// The query without its "password=..." parameters.
std::string query_without_password(std::string_view query) {
    std::string kept;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view param = query.substr(0, amp);
        if (!param.starts_with("password=") && !param.empty()) {
            kept += (kept.empty() ? "" : "&") + std::string(param);
        }
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return kept;
}

}  // namespace

std::string DbTarget::shown() const {
    switch (kind) {
        case Kind::none:
            return "none";
        case Kind::sqlite:
            return location;
        case Kind::postgresql:
            return without_password(location);
    }
    return "";
}

std::optional<DbTarget> parse_db_target(std::string_view text) {
    if (text == "none") {
        return DbTarget{};
    }
    if (text.starts_with("sqlite:") && text.size() > 7) {
        return DbTarget{DbTarget::Kind::sqlite,
                        std::filesystem::absolute(std::string(text.substr(7))).string()};
    }
    if (text.starts_with("postgresql://") || text.starts_with("postgres://")) {
        return DbTarget{DbTarget::Kind::postgresql, std::string(text)};
    }
    return std::nullopt;
}

DbTarget default_db_target() {
    return {DbTarget::Kind::sqlite, (korv_utils::log_path() / "devices.sqlite").string()};
}

std::optional<DbTarget> db_target_or_default(std::string_view text) {
    return text.empty() ? std::optional<DbTarget>(default_db_target()) : parse_db_target(text);
}

std::string db_option_or_environment(const std::optional<std::string>& option) {
    if (option) {
        return *option;
    }
    const char* env = std::getenv("LOOM_DB");
    return env != nullptr ? env : "";
}

std::string without_password(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::string(url);
    }
    const auto rest_start = scheme_end + 3;
    const auto authority_end = url.find_first_of("/?#", rest_start);
    std::string_view authority = url.substr(rest_start, authority_end - rest_start);
    std::string out(url.substr(0, rest_start));
    // The password ends at the last '@' of the authority (an '@' inside it is percent-encoded).
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user_info = authority.substr(0, at);
        out += std::string(user_info.substr(0, user_info.find(':'))) + "@";
        authority = authority.substr(at + 1);
    }
    out += authority;
    if (authority_end == std::string_view::npos) {
        return out;
    }
    std::string_view tail = url.substr(authority_end);
    const auto question = tail.find('?');
    out += tail.substr(0, question);
    if (question != std::string_view::npos) {
        const auto hash = tail.find('#', question);
        const std::string query =
            query_without_password(tail.substr(question + 1, hash - question - 1));
        if (!query.empty()) {
            out += "?" + query;
        }
        if (hash != std::string_view::npos) {
            out += tail.substr(hash);
        }
    }
    return out;
}
