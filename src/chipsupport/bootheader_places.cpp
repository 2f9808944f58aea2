// Byte places of a boot header, read off its field table.
#include "chipsupport/bootheader_table.h"
#include "core/korv_error.h"

namespace chipsupport {

namespace {

int offset_of(BootHeaderTable table, std::string_view name) {
    if (auto f = find_field(table, name)) {
        return f->offset;
    }
    throw KorvError("Boot header table has no field " + std::string(name));
}

}  // namespace

BootHeaderPlaces header_places(const BootHeaderCfgKeys& keys) {
    const BootHeaderTable t = keys.fields;
    // The segment count lives in img_len on 176/240-byte headers and in img_len_cnt on 256-byte
    // ones; a table has exactly one of them.
    const bool has_len_cnt = find_field(t, "img_len_cnt").has_value();
    return BootHeaderPlaces{
        offset_of(t, "flashcfg_crc32"),
        offset_of(t, "clkcfg_magic_code"),
        offset_of(t, "clkcfg_crc32"),
        offset_of(t, "sign"),
        offset_of(t, has_len_cnt ? "img_len_cnt" : "img_len"),
        offset_of(t, "hash_0"),
        offset_of(t, "crc32"),
    };
}

}  // namespace chipsupport
