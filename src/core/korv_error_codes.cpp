// The chip status code table, the tool result code table and the error code store.
#include "core/korv_error_codes.h"

#include <cstdio>
#include <mutex>

#include "core/korv_error.h"
#include "core/run_trace.h"

namespace korv_utils {
namespace {

// Holds two fixed tables that turn codes into names, and one process-wide record of why an
// operation failed. The record pairs a tool code with a free-text cause, and for each the first
// entry wins until it is reset, so later follow-on errors do not hide the first one. Each function
// that touches the record takes its mutex for the whole access and hands out copies. The report
// functions turn a code into its four-digit text and look that up in the tool table, throwing
// KorvError for a code the table lacks.
struct Store {
    std::mutex mutex;
    // NoneRecorded doubles as the "empty" mark that set_error_code tests before it stores.
    ToolCode code = ToolCode::NoneRecorded;
    // An empty text means no cause has been recorded.
    std::string cause;
};

// Created on first use, so code that runs during static initialization elsewhere can already
// record a code.
Store& store() {
    static Store s;
    return s;
}

// Returns a reference into the table, so the table must outlive the result; both callers' tables
// are static. The match is exact, including letter case. The word in what goes into the message,
// as in "Unknown tool result code 0007".
const std::string& lookup(const std::map<std::string, std::string>& table, const std::string& code,
                          const char* what) {
    auto it = table.find(code);
    if (it == table.end()) {
        throw KorvError(std::string("Unknown ") + what + " " + code);
    }
    return it->second;
}

}  // namespace

// Keys use lower-case letters, unlike the tool table's. The two number ranges overlap with
// different meanings: "0003" is FLASH_ERASE_ERROR here and LOAD HELP BIN FAIL there, so a code
// must be looked up in the table it belongs to.
const std::map<std::string, std::string>& korv_error_code() {
    static const std::map<std::string, std::string> table{
        {"0000", "SUCCESS"},
        {"0001", "FLASH_INIT_ERROR"},
        {"0002", "FLASH_ERASE_PARA_ERROR"},
        {"0003", "FLASH_ERASE_ERROR"},
        {"0004", "FLASH_WRITE_PARA_ERROR"},
        {"0005", "FLASH_WRITE_ADDR_ERROR"},
        {"0006", "FLASH_WRITE_ERROR"},
        {"0007", "FLASH_BOOT_PARA_ERROR"},
        {"0008", "FLASH_SET_PARA_ERROR"},
        {"0009", "FLASH_READ_STATUS_REG_ERROR"},
        {"000a", "FLASH_WRITE_STATUS_REG_ERROR"},
        {"000b", "FLASH_DECOMPRESS_WRITE_ERROR"},
        {"000c", "FLASH_WRITE_XZ_ERROR"},
        {"000d", "FLASH_SWITCH_BANK_ERROR"},
        {"0101", "CMD_ID_ERROR"},
        {"0102", "CMD_LEN_ERROR"},
        {"0103", "CMD_CRC_ERROR"},
        {"0104", "CMD_SEQ_ERROR"},
        {"0201", "IMG_BOOTHEADER_LEN_ERROR"},
        {"0202", "IMG_BOOTHEADER_NOT_LOAD_ERROR"},
        {"0203", "IMG_BOOTHEADER_MAGIC_ERROR"},
        {"0204", "IMG_BOOTHEADER_CRC_ERROR"},
        {"0205", "IMG_BOOTHEADER_ENCRYPT_NOTFIT"},
        {"0206", "IMG_BOOTHEADER_SIGN_NOTFIT"},
        {"0207", "IMG_SEGMENT_CNT_ERROR"},
        {"0208", "IMG_AES_IV_LEN_ERROR"},
        {"0209", "IMG_AES_IV_CRC_ERROR"},
        {"020a", "IMG_PK_LEN_ERROR"},
        {"020b", "IMG_PK_CRC_ERROR"},
        {"020c", "IMG_PK_HASH_ERROR"},
        {"020d", "IMG_SIGNATURE_LEN_ERROR"},
        {"020e", "IMG_SIGNATURE_CRC_ERROR"},
        {"020f", "IMG_SECTIONHEADER_LEN_ERROR"},
        {"0210", "IMG_SECTIONHEADER_CRC_ERROR"},
        {"0211", "IMG_SECTIONHEADER_DST_ERROR"},
        {"0212", "IMG_SECTIONDATA_LEN_ERROR"},
        {"0213", "IMG_SECTIONDATA_DEC_ERROR"},
        {"0214", "IMG_SECTIONDATA_TLEN_ERROR"},
        {"0215", "IMG_SECTIONDATA_CRC_ERROR"},
        {"0216", "IMG_HALFBAKED_ERROR"},
        {"0217", "IMG_HASH_ERROR"},
        {"0218", "IMG_SIGN_PARSE_ERROR"},
        {"0219", "IMG_SIGN_ERROR"},
        {"021a", "IMG_DEC_ERROR"},
        {"021b", "IMG_ALL_INVALID_ERROR"},
        {"0301", "IF_RATE_LEN_ERROR"},
        {"0302", "IF_RATE_PARA_ERROR"},
        {"0303", "IF_PASSWORDERROR"},
        {"0304", "IF_PASSWORDCLOSE"},
        {"0401", "EFUSE_WRITE_PARA_ERROR"},
        {"0402", "EFUSE_WRITE_ADDR_ERROR"},
        {"0403", "EFUSE_WRITE_ERROR"},
        {"0404", "EFUSE_READ_PARA_ERROR"},
        {"0405", "EFUSE_READ_ADDR_ERROR"},
        {"0406", "EFUSE_READ_ERROR"},
        {"0407", "EFUSE_READ_MAC_ERROR"},
        {"0408", "EFUSE_WRITE_MAC_ERROR"},
        {"0501", "MEMORY_WRITE_PARA_ERROR"},
        {"0502", "MEMORY_WRITE_ADDR_ERROR"},
        {"0503", "MEMORY_WRITE_ERROR"},
        {"0504", "MEMORY_READ_PARA_ERROR"},
        {"0505", "MEMORY_READ_ADDR_ERROR"},
        {"0506", "MEMORY_READ_ERROR"},
        {"0508", "REG_WRITE_PARA_ERROR"},
        {"0509", "REG_WRITE_ADDR_ERROR"},
        {"050a", "REG_WRITE_ERROR"},
        {"050b", "REG_READ_PARA_ERROR"},
        {"050c", "REG_READ_ADDR_ERROR"},
        {"050d", "REG_READ_ERROR"},
        {"0601", "ECDH_PARA_ERROR"},
        {"0602", "ECDH_PRIVATE_KEY_ERROR"},
        {"0603", "ECDH_SHARED_KEY_ERROR"},
        {"0604", "ECDH_RANDOM_VAL_ERROR"},
        {"0605", "ECDH_DECRYPT_ERROR"},
        {"0606", "ECDH_ENCRYPT_ERROR"},
        {"0701", "SDCARD_MOUNT_ERROR"},
        {"0702", "SDCARD_FILE_NOT_FOUND_ERROR"},
        {"0703", "SDCARD_READ_LEN_ERROR"},
        {"0704", "SDCARD_READ_ERROR"},
        {"0901", "CODEPATH_CHECK_ERROR"},
        {"0a01", "PASSWORD_LEN_CHECKERROR"},
        {"0a02", "PASSWORD_MODE_NEED_PSW"},
        {"0a03", "PASSWORD_MODE_CLOSE"},
        {"0b01", "MODE_LEN_CHECK_ERROR"},
        {"0c01", "BOOT2_VERSION_CHECK_ERROR"},
        {"fffc", "PLL_ERROR"},
        {"fffd", "INVASION_ERROR"},
        {"fffe", "POLLING"},
        {"ffff", "FAIL"},
    };
    return table;
}

// Keys must be spelled as tool_code_text prints them, four digits with upper-case letters; an
// entry written "003a" would never be found for code 0x3A. The numbering has gaps, for instance
// between "0006" and "0009", and a code in a gap makes the report functions throw.
const std::map<std::string, std::string>& eflash_loader_error_code() {
    static const std::map<std::string, std::string> table{
        {"0000", "SUCCESS"},
        {"0001", "EFLASH LOADER HANDSHAKE FAIL"},
        {"0002", "OPTION SET UNSUPPORTED"},
        {"0003", "LOAD HELP BIN FAIL"},
        {"0004", "RESET CPU FAIL"},
        {"0005", "BURN RETRY FAIL"},
        {"0006", "LOG READ FAIL"},
        {"0009", "CONNECT OPENOCD SERVER FAIL"},
        {"000A", "REPEAT BURN"},
        {"000B", "CONFIG FILE NOT FOUND"},
        {"000C", "SET CLOCK PLL FAIL"},
        {"000D", "SET OPT FINISH FAIL"},
        {"000E", "IMPORT PACKET FAIL"},
        {"0020", "EFUSE READ FAIL"},
        {"0021", "EFUSE WRITE FAIL"},
        {"0022", "EFUSE COMPARE FAIL"},
        {"0023", "EFUSE READ MAC ADDR FAIL"},
        {"0024", "EFUSE WRITE MAC ADDR FAIL"},
        {"0025", "EFUSE MAC ADDR CRC FAIL"},
        {"0030", "READ FLASH JEDEC ID FAIL"},
        {"0031", "READ FLASH STATUS REGISTER FAIL"},
        {"0032", "WRITE FLASH STATUS REGISTER FAIL"},
        {"0033", "FLASH CHIP ERASE FAIL"},
        {"0034", "FLASH ERASE FAIL"},
        {"0035", "FLASH READ FAIL"},
        {"0036", "FLASH WRITE FAIL"},
        {"0037", "FLASH WRITE CHECK FAIL"},
        {"0038", "FLASH READ SHA FAIL"},
        {"0039", "FLASH XIP MODE ENTER FAIL"},
        {"003A", "FLASH XIP MODE EXIT FAIL"},
        {"003B", "FLASH SET PARA FAIL"},
        {"003C", "FLASH LOAD FIRMWARE BIN FAIL"},
        {"003D", "FLASH MATCH TYPE FAIL"},
        {"003E", "FLASH LOAD VERIFY FAIL"},
        {"003F", "FLASH BOOT FAIL"},
        {"0040", "FLASH CFG NOT FIT WITH BOOTHEADER"},
        {"0041", "FLASH LOAD ROMFS FAIL"},
        {"0042", "FLASH SWITCH BANK FAIL"},
        {"0043", "FLASH IDENTIFY FAIL"},
        {"0044", "FLASH CHIPERASE CONFLICT WITH SKIP MODE"},
        {"0045", "FLASH SIZE OVER FLOW"},
        {"0050", "IMG LOAD HANDSHAKE FAIL"},
        {"0051", "IMG LOAD BOOT CHECK FAIL"},
        {"0060", "IMG CREATE FAIL"},
        {"0061", "IMG FILE NOT SET"},
        {"0062", "IMG ADDR NOT SET"},
        {"0063", "BOOTINFO ADDR NOT SET"},
        {"0064", "AES KEY NOT SET"},
        {"0065", "AES IV NOT SET"},
        {"0066", "PUBLIC KEY NOT SET"},
        {"0067", "PRIVATE KEY NOT SET"},
        {"0068", "RAW DATA NOT NEED CREATE"},
        {"0069", "FLASH ID NOT SUPPORT"},
        {"0070", "FLASH ID NOT FOUND"},
        {"0071", "ENCRYPT KEY LEN ERROR"},
        {"0072", "AES IV LEN ERROR"},
        {"0073", "AES IV SHOULD END WITH 00000000"},
        {"0074", "IMG TYPE NOT FIT"},
        {"0075", "IMG CREATE ENTER EXCEPT"},
        {"0076", "PT NOT SET"},
        {"0077", "AES KEY DATA OR LEN ERROR"},
        {"0078", "AES IV DATA OR LEN ERROR"},
        {"0079", "FACTORY IMG NOT FOUND"},
        {"007A", "GENERATE ROMFS FAIL"},
        {"007B", "PT PARCEL IS NULL"},
        {"007C", "PT TABLE NOT SET"},
        {"007D", "BOOT2 BIN NOT SET"},
        {"007E", "FW BIN NOT SET"},
        {"007F", "MEDIA NOT SET"},
        {"0080", "ROMFS NOT SET"},
        {"0081", "MFG BIN NOT SET"},
        {"0082", "PT CHECK FAIL"},
        {"0083", "D0 FW BIN NOT SET"},
        {"0084", "IMTB BIN NOT SET"},
        {"0085", "IMG LOADER BIN NOT SET"},
        {"0086", "SBI BIN NOT SET"},
        {"0087", "KERNEL BIN NOT SET"},
        {"0088", "ROOTFS BIN NOT SET"},
        {"0089", "KV BIN NOT SET"},
        {"0090", "YOCBOOT BIN NOT SET"},
        {"0091", "DTB BIN NOT SET"},
        {"0092", "FLASH OTP LOCK FAIL"},
        {"FFFF", "BURN RETRY FAIL"},
    };
    return table;
}

std::string tool_code_text(ToolCode code) {
    // Four digits and the terminating zero.
    char text[5];
    // Pads with zeros and prints upper-case letters to match the tool table's keys: 0x3A becomes
    // "003A".
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(code));
    return text;
}

ToolCode tool_code_from_text(const std::string& text) {
    // Called only for its exception; the returned message is dropped. Once it passes, the text is
    // a known four-digit key, so stoul below cannot meet bad input.
    lookup(eflash_loader_error_code(), text, "tool result code");
    // Base 16 is needed because the text has no "0x": "0036" becomes 0x36, not 36.
    return static_cast<ToolCode>(std::stoul(text, nullptr, 16));
}

void set_error_code(ToolCode code) {
    // The trace is told about every call, even when the store keeps an earlier code. This runs
    // before the lock is taken, so the store's mutex is not held during the trace's own work.
    RunTrace::note_tool_code(code);
    Store& s = store();
    std::lock_guard lock(s.mutex);
    // With an empty store, 0x0036 is stored and a following 0x0005 is ignored. NoneRecorded gets
    // through in either case and so empties the store, but it leaves the cause as it was.
    if (s.code == ToolCode::NoneRecorded || code == ToolCode::NoneRecorded) {
        s.code = code;
    }
}

// Code and cause are reset under one lock, so no other thread can see the new code beside the old
// cause.
void clear_global() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.code = ToolCode::NoneRecorded;
    s.cause.clear();
}

void set_failure_cause(const std::string& text) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    // The first cause wins, as with the code. Recording an empty text changes nothing and leaves
    // the place free for the next cause.
    if (s.cause.empty()) {
        s.cause = text;
    }
}

// Forgets the cause only; the recorded code stays, unlike in clear_global.
void clear_failure_cause() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.cause.clear();
}

std::string failure_cause() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    // The copy is made before the lock is released, so the caller's text cannot change under it.
    return s.cause;
}

std::string error_code_num() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    // The mutex is not recursive, so a function called while it is held must not lock the store
    // again; tool_code_text does not touch the store. With nothing recorded the result is "FFFF".
    return tool_code_text(s.code);
}

std::string get_error_code_msg() {
    // The lock is already released when the message is built. The code is read once, so code and
    // message belong together even if another thread records or clears in between.
    return error_code_msg(error_code_num());
}

std::string error_code_msg(const std::string& code) {
    // Looked up before any text is built, so an unknown code throws instead of giving a message
    // with an empty field.
    const std::string& msg = lookup(eflash_loader_error_code(), code, "tool result code");
    // Both parts go in without JSON escaping. That works because code has just matched a table key
    // and the table's messages hold no quotes or backslashes; a new message must keep to that.
    return "{\"ErrorCode\": \"" + code + "\", \"ErrorMsg\":\"" + msg + "\"}";
}

std::string error_code_report(ToolCode code) {
    // Going through the text form lets the enum value share the table that is keyed by text. A
    // value without an entry there throws.
    const std::string text = tool_code_text(code);
    return "ErrorCode: " + text +
           ", ErrorMsg: " + lookup(eflash_loader_error_code(), text, "tool result code");
}

// Expects the chip table's lower-case form: "000a" is found, "000A" throws.
std::string get_error_code_korv(const std::string& code) {
    return lookup(korv_error_code(), code, "chip status code");
}

}  // namespace korv_utils
