// Memory contents from the text the OpenOCD console prints for "mdw" and "mdb", as the link
// reads it: everything up to the console's complaint about the "WaitCmd" marker line, with the
// command echo, prompts and telnet line ends still in it.
#pragma once

#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/korv_error.h"

// The marker the link sends after a command, and the text that shows its output is complete.
inline constexpr std::string_view kOpenocdMarkerLine = "WaitCmd";
inline constexpr std::string_view kOpenocdMarkerSeen = "\"WaitCmd\"";

// The value text: from just after the first ": " up to six characters before the first
// "WaitCmd" (the echoed marker line, its prompt and the blank line before it), blanks at both
// ends of the console text removed first. Throws KorvError when the console text holds no
// memory line, as it does when OpenOCD prints an error instead.
std::string openocd_value_text(std::string_view console_text);

// Blanks are spaces and line-end characters alike.
// "mdw" output: every 8-digit token is a 32-bit word, giving its 4 bytes little-endian; the
// address at the start of each further line of 8 words is skipped.
Bytes parse_openocd_words(std::string_view console_text);

// "mdb" output: the value text without blanks, as hexadecimal digit pairs. Throws KorvError
// when that is not hexadecimal.
Bytes parse_openocd_bytes(std::string_view console_text);

// The error of a read whose console text did not show the memory asked for; it quotes the text.
KorvError openocd_no_memory(std::string_view console_text);
