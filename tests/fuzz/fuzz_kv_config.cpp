// KVConfigParser: any text either fails to read with KorvError or reads into a document whose
// written form reads back to the same document; a value set on a key reads back as set.
#include "core/korv_error.h"
#include "core/kv_config_parser.h"
#include "fuzz_support.h"

namespace {

// Sections, keys and values of a document, in order.
std::vector<std::pair<std::string, std::vector<std::pair<std::string, KVValue>>>> contents(
    const KVConfigParser& doc) {
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, KVValue>>>> out;
    for (const auto& section : doc.sections()) {
        out.emplace_back(section, doc.options(section));
    }
    return out;
}

KVConfigParser reparse(const KVConfigParser& doc) {
    KVConfigParser again;
    again.read_string(doc.to_string());  // a KorvError here is a broken round trip
    return again;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_log();
    fuzz::Input input(data, size);
    const std::string value = input.text();  // set on every key below
    const Bytes rest = input.rest();
    KVConfigParser doc;
    try {
        doc.read_string(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
    } catch (const KorvError&) {
        return 0;
    }
    KVConfigParser again = reparse(doc);
    FUZZ_CHECK(contents(again) == contents(doc));
    FUZZ_CHECK(again.to_string() == doc.to_string());

    try {
        for (const auto& section : doc.sections()) {
            for (const auto& [key, old] : doc.options(section)) {
                doc.set(section, key, value);
            }
        }
    } catch (const KorvError&) {
        // set refuses a value that no quoting reads back the same (a line break; both quote
        // kinds in a value that needs quotes)
        return 0;
    }
    again = reparse(doc);
    FUZZ_CHECK(contents(again) == contents(doc));
    for (const auto& section : again.sections()) {
        for (const auto& [key, stored] : again.options(section)) {
            FUZZ_CHECK(stored == KVValue(value));
        }
    }
    return 0;
}
