// Interface names and kinds.
#include "link/interface_kind.h"

#include <algorithm>
#include <string>

#include "core/text_util.h"

namespace {

// Ties one kind to its two spellings. `name` must stay in lower case, because interface_kind_of
// lowers its input and then compares for equality: "JLink" becomes "jlink" and matches.
struct Names {
    InterfaceKind kind;
    const char* name;
    const char* title;
};

constexpr Names kNames[] = {{InterfaceKind::Uart, "uart", "Uart"},
                            {InterfaceKind::JLink, "jlink", "JLink"},
                            {InterfaceKind::CKLink, "cklink", "CKLink"},
                            {InterfaceKind::OpenOcd, "openocd", "Openocd"}};

// The search result is dereferenced unchecked, so each enumerator of InterfaceKind needs a row in
// kNames; add the two together.
const Names& names_of(InterfaceKind kind) {
    return *std::find_if(std::begin(kNames), std::end(kNames),
                         [kind](const Names& n) { return n.kind == kind; });
}

}  // namespace

std::optional<InterfaceKind> interface_kind_of(std::string_view name) {
    const std::string lower = korv_utils::to_lower(name);
    for (const auto& n : kNames) {
        if (lower == n.name) {
            return n.kind;
        }
    }
    return std::nullopt;
}

const char* interface_name(InterfaceKind kind) {
    return names_of(kind).name;
}

const char* interface_title(InterfaceKind kind) {
    return names_of(kind).title;
}
