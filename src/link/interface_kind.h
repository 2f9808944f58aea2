// The interfaces a run reaches the chip through. Whatever spells an interface (a command-line
// word, a desktop selector's text, the loader configuration) is turned into a kind here, so that
// the rest of the system asks the kind and never compares names.
#pragma once

#include <optional>
#include <string_view>

enum class InterfaceKind { Uart, JLink, CKLink, OpenOcd };

// The kind of an interface name in any case ("uart", "JLink", "Openocd", ...); nullopt for a
// name that is no interface of this system.
std::optional<InterfaceKind> interface_kind_of(std::string_view name);

// The name as the loader configuration and the log write it: "uart", "jlink", "cklink",
// "openocd".
const char* interface_name(InterfaceKind kind);

// The name as a person reads it, in the desktop's interface selector and the log's interface
// banner: "Uart", "JLink", "CKLink", "Openocd".
const char* interface_title(InterfaceKind kind);

// Whether `name` (any case) is the interface `kind`.
inline bool is_interface(std::string_view name, InterfaceKind kind) {
    return interface_kind_of(name) == kind;
}
