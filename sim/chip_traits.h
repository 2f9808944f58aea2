// Fixed facts of each simulated chip type: boot header layout, boot ROM version words, MAC
// length and the RAM places a debug probe uses.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvsim {

// Where the flash loader is loaded and where a probe starts it, on every chip type.
inline constexpr std::uint32_t kLoaderLoadAddr = 0x22010000;
inline constexpr std::uint32_t kBootRomPc = 0x90000000;
// A frame: command id, checksum and 16-bit payload length, then the payload; the payload of a
// data command starts with a 4-byte address.
inline constexpr std::uint32_t kFrameHeaderLen = 4;
inline constexpr std::uint32_t kFrameAddressLen = 4;
// The flash loader's UART transfer block on every chip type, in bytes.
inline constexpr std::uint32_t kLoaderFrame = 4104;
// Through the RAM mailbox the loader works on the data area in place, which holds the larger
// block a CK-Link probe sends.
inline constexpr std::uint32_t kMailboxFrame = 14344;

struct Mailbox {
    std::uint32_t handshake_addr;
    std::uint32_t data_addr;
};

// How the boot firmware in ISP mode answers the host's sync burst: "Boot2 ISP Ready" and then
// its receiver serves commands; or "Boot2 ISP Shakehand Suss" and "Boot2 ISP Ready", after
// which the frame A0 00 00 00 hands the line to the boot ROM or to the receiver.
enum class Boot2Start { ready, shakehand_to_rom, shakehand_to_receiver };

struct ChipTraits {
    std::string_view name;
    std::uint32_t header_len;     // boot header bytes the boot ROM expects
    std::uint32_t flag_offset;    // flag word (sign, encrypt_type, crc_ignore, hash_ignore)
    std::uint32_t segcnt_offset;  // segment count word
    std::uint32_t hash_offset;    // 32-byte image hash
    std::uint32_t crc_offset;     // header CRC-32 over all bytes before it
    bool hash_covers_iv;          // image hash input starts with the AES IV block
    std::uint32_t version_a0;     // boot ROM version word: its 8 hex digits in the order sent
    std::uint32_t version_a1;
    std::size_t mac_len;
    bool chip_id_8_bytes;   // chip id in boot info bytes 16-23 instead of 12-17
    bool has_second_flash;  // the kr530 family can carry a second flash
    bool secure_efuse;      // offers the ECDH channel and the secure efuse commands
    bool efuse_crc_on_a1;   // revision a1 appends a CRC-32 to efuse block writes
    // Longest frame (4 header bytes and the payload) the flash loader takes on its UART: its
    // transfer block. A read answers at most this less 8 bytes (frame header and address), the
    // data a write of a whole block carries.
    std::uint32_t loader_frame;
    // The RAM mailboxes the flash loader serves: the J-Link/OpenOCD pair first, then the CK-Link
    // pair (the same on kr310, kr420 and kr420e).
    std::array<Mailbox, 2> mailboxes;
    // Where the core starts after a reset: the boot ROM, or on the kr530 family the RAM the
    // debug reset vector points into (their CK-Link start sets no PC).
    std::uint32_t reset_pc;
    Boot2Start boot2_start = Boot2Start::ready;
};

// The traits of a chip type name such as "kr530mx"; nullptr for an unknown name.
const ChipTraits* find_chip_traits(std::string_view name);

// Loader image crystal name the host asks for with this chip type ("40m", "32m", "auto").
std::string_view loader_xtal_for(std::string_view chip);

}  // namespace korvsim
