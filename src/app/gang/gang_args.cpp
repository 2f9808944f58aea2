// Parsing the LoomGang command line.
#include "app/gang/gang_args.h"

#include <cctype>
#include <set>

// Turns the command line into a GangParse that carries the arguments, a request for help or a
// usage error. parse_gang_args reads options up to the first "--" through option_value and takes
// all words after it unparsed for LoomLine. The collected arguments are handed out once check has
// found nothing wrong with them as a whole.
const char* const kGangUsage =
    "usage: LoomGang --ports PORT1,PORT2,... [--report-dir DIR] [--work-dir DIR] -- "
    "<LoomLine arguments without --port>\n";

namespace {

// Keeps empty pieces, so that check can refuse them: "a,,b" gives "a", "" and "b", and an empty
// list gives one empty name.
std::vector<std::string> split_ports(const std::string& list) {
    std::vector<std::string> ports;
    std::size_t start = 0;
    for (;;) {
        const auto comma = list.find(',', start);
        // Without a further comma the count is far larger than the rest, and substr cuts it to
        // what is left.
        ports.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) {
            return ports;
        }
        start = comma + 1;
    }
}

// "--name VALUE" or "--name=VALUE" at words[i]; advances i past the value.
std::optional<std::string> option_value(const std::vector<std::string>& words, std::size_t& i,
                                        const std::string& name, std::string& error) {
    const auto& word = words[i];
    if (word.rfind(name + "=", 0) == 0) {
        return word.substr(name.size() + 1);
    }
    if (word != name) {
        // No value and no error means the word is a different option, so the caller tries the next
        // name.
        return std::nullopt;
    }
    // A "--" here is the separator, not a value: taking it would hide where the LoomLine arguments
    // begin.
    if (i + 1 >= words.size() || words[i + 1] == "--") {
        error = name + " needs a value";
        return std::nullopt;
    }
    return words[++i];
}

// Matches the whole name, so "--ports" does not count as "--port".
bool names_option(const std::string& word, const std::string& name) {
    return word == name || word.rfind(name + "=", 0) == 0;
}

std::string check(const GangArgs& args) {
    if (args.ports.empty()) {
        return "--ports is required";
    }
    std::set<std::string> seen;
    for (const auto& port : args.ports) {
        if (port.empty()) {
            return "--ports has an empty port name";
        }
        // Compares file names, not ports, because these name the working copy and the report:
        // "/dev/a" and "_dev_a" would share both.
        if (!seen.insert(port_file_name(port)).second) {
            return "the port " + port + " is given twice";
        }
    }
    for (const auto& word : args.loomline_args) {
        if (names_option(word, "--port") || names_option(word, "--report") ||
            names_option(word, "--events")) {
            return word + " is set by LoomGang for every board";
        }
    }
    if (args.loomline_args.empty()) {
        return "the LoomLine arguments after -- are missing";
    }
    return "";
}

}  // namespace

std::string port_file_name(const std::string& port) {
    std::string name = port;
    for (auto& c : name) {
        // isalnum is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes.
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '.' && c != '-' && c != '_') {
            c = '_';
        }
    }
    return name;
}

GangParse parse_gang_args(const std::vector<std::string>& words) {
    GangParse parse;
    GangArgs args;
    std::size_t i = 0;
    for (; i < words.size() && words[i] != "--"; ++i) {
        if (words[i] == "-h" || words[i] == "--help") {
            parse.help = true;
            return parse;
        }
        if (auto v = option_value(words, i, "--ports", parse.error)) {
            args.ports = split_ports(*v);
        } else if (auto v = option_value(words, i, "--report-dir", parse.error)) {
            args.report_dir = *v;
        } else if (auto v = option_value(words, i, "--work-dir", parse.error)) {
            args.work_dir = *v;
        } else if (parse.error.empty()) {
            // An option that lacks its value has already set the error and also ends up here, so
            // its message must not be overwritten.
            parse.error = "unknown option " + words[i];
        }
        if (!parse.error.empty()) {
            return parse;
        }
    }
    if (i == words.size()) {
        parse.error = "the LoomLine arguments must follow --";
        return parse;
    }
    args.loomline_args.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
    parse.error = check(args);
    if (parse.error.empty()) {
        parse.args = std::move(args);
    }
    return parse;
}
