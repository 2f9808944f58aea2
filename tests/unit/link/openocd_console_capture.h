// Console bytes recorded from Debian's OpenOCD 0.12 (telnet console, korvsim behind
// remote_bitbang), as they came off the socket: option negotiation, command echo, CR NUL line
// ends, prompts and the complaint about the marker line.
#pragma once

namespace openocd_capture {

// Console output kept byte for byte, to be replayed to the code that parses it. Apart from the
// banner, which starts with telnet option bytes, each capture holds the echoed command, its output
// and a prompt, then the refused WaitCmd line and the prompt that ends the answer. NULs stand
// inside these captures, so they must be copied by array size, less the closing NUL, and not as C
// strings.
inline constexpr char kBanner[] =
    "\xff\xfb\x03\xff\xfb\x01\xff\xfd\x03\xff\xfe\x01Open On-Chip Debugger\r\n\r> ";
inline constexpr char kAdapterSpeed[] =
    "adapter speed 0x3e8\r\n\0Translation from khz to adapter speed not implemented\r\n\r\n\r> "
    "WaitCmd\r\n\0invalid command name \"WaitCmd\"\r\n\r> ";
// The literal is split after the NUL on purpose: joined up, the 0 of "0x4201c000" would be read as
// part of the octal escape and be lost.
inline constexpr char kMdb4[] =
    "mdb 0x4201c000 0x4\r\n\0"
    "0x4201c000: 4f 4b 02 00 \r\n\r\n\r> WaitCmd\r\n\0invalid command "
    "name \"WaitCmd\"\r\n\r> ";
inline constexpr char kMdw16[] =
    "mdw 0x4201bff0 0x4\r\n\0"
    "0x4201bff0: 4b434153 00000000 00000000 00000000 \r\n\r\n\r> "
    "WaitCmd\r\n\0invalid command name \"WaitCmd\"\r\n\r> ";
inline constexpr char kMdb2[] =
    "mdb 0x4201bff2 0x2\r\n\0"
    "0x4201bff2: 43 4b \r\n\r\n\r> WaitCmd\r\n\0invalid command name "
    "\"WaitCmd\"\r\n\r> ";
inline constexpr char kMdw4[] =
    "mdw 0x4201bff4 0x1\r\n\0"
    "0x4201bff4: 00000000 \r\n\r\n\r> WaitCmd\r\n\0invalid command "
    "name \"WaitCmd\"\r\n\r> ";
// Eight words to a line, so ten words need a second line, whose address is 0x20 further on.
inline constexpr char kMdw40[] =
    "mdw 0x4201bff0 10\r\n\0"
    "0x4201bff0: 4b434153 00000000 00000000 00000000 00004b4f 00000000 "
    "00000000 00000000 \r\n0x4201c010: 00000000 00000000 \r\n\r\n\r> WaitCmd\r\n\0invalid "
    "command name \"WaitCmd\"\r\n\r> ";
inline constexpr char kReadError[] =
    "mdw 0x4201bff1 0x4\r\n\0Failed to read memory via system bus.\r\nTarget kr310.cpu: Failed to "
    "read memory (addr=0x4201bff1)\r\n  progbuf=skipped (insufficient progbuf), sysbus=failed, "
    "abstract=disabled\r\n\r\n\r> WaitCmd\r\n\0invalid command name \"WaitCmd\"\r\n\r> ";
inline constexpr char kWrongArgument[] =
    "mdb 0x4201bff0 zz\r\n\0Invalid command argument\r\ncount option value ('zz') is not "
    "valid\r\n\r> WaitCmd\r\n\0invalid command name \"WaitCmd\"\r\n\r> ";

}  // namespace openocd_capture
