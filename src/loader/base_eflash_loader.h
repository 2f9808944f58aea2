// The loader driver: runs the nine run steps of one operation against the chip's RAM-resident
// flash loader. One object serves one operation; the operation front creates it (through
// make_eflash_loader), calls run_step, may call a few single operations, then close_serial.
//
// Threads: an object and its link are used by one thread at a time. The only other thread is the
// compression worker of the programming pipeline, which touches no driver state (xz_prefetch.h).
// Ownership: the run configuration is borrowed and must outlive the driver; the driver owns the
// boot ROM client (UART) or the probe link, and the serial port under the boot ROM client.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chipsupport/chip_support_module.h"
#include "core/bytes.h"
#include "core/clock.h"
#include "core/loader_options.h"
#include "core/tool_code.h"
#include "link/chip_link.h"
#include "link/link_status.h"
#include "loader/run_config.h"
#include "loader/run_result.h"

class KorvImgLoader;
class KRSerialUart;
class SerialPort;
class KVConfigParser;
class XzPrefetch;

// Seams of the driver, so that tests can drive it without a serial port or a probe library.
struct LoaderEnv {
    Clock* clock = nullptr;  // nullptr: the system clock
    // The port under the boot ROM client on UART; empty: the POSIX serial port.
    std::function<std::unique_ptr<SerialPort>()> make_serial_port;
    // The link for "jlink", "cklink" and "openocd"; empty: make_probe_link (link/probe_links.h);
    // returning nullptr: the interface is not supported in this build.
    std::function<std::unique_ptr<ChipLink>(const std::string& interface)> make_probe_link;
};

// (success, data): data is empty when the operation returns none or failed.
using BytesResult = std::pair<bool, Bytes>;

class BaseEflashLoader {
  public:
    BaseEflashLoader(std::string chip_type, std::string chip_ver, LoaderArgs args,
                     RunConfig& config, ProgressCallback callback,
                     const chipsupport::ChipSupportModule& traits, LoaderEnv env = {});
    virtual ~BaseEflashLoader();
    BaseEflashLoader(const BaseEflashLoader&) = delete;
    BaseEflashLoader& operator=(const BaseEflashLoader&) = delete;

    // ---- Run steps -------------------------------------------------------------------------
    // Steps 1..9 in order; stops at the first result that is false or not Continue.
    RunResult run_step();
    RunResult run_step1_load_config();
    RunResult run_step2_handshake();
    RunResult run_step3_read_mac_addr();
    RunResult run_step4_set_flash_para();
    RunResult run_step5_erase();
    RunResult run_step6_write_flash();
    RunResult run_step7_write_efuse();
    RunResult run_step8_read();
    RunResult run_step9_lock();

    // ---- Members the operation front uses after a run --------------------------------------
    void close_serial();
    void clear_object_status();
    void reset_cpu_base();
    // Records the tool code (first code of a run stays) and logs "ErrorCode: ..., ErrorMsg: ...".
    void print_error_code(ToolCode code);

    // ---- Step 1 helpers (loader configuration) ---------------------------------------------
    struct FileList {
        bool ok = false;
        std::vector<std::string> addresses;  // hexadecimal without "0x", sorted by value
        std::vector<std::string> files;
    };
    FileList get_flash_file_and_address();
    void write_flash_img(const std::vector<std::string>& addresses,
                         const std::vector<std::string>& files);

    // ---- Command exchange -------------------------------------------------------------------
    // One frame out, one acknowledgement or response back.
    LinkResponse process_one_cmd(const std::string& name, std::uint8_t id, const Bytes& payload);
    // The retry rule: at most _checksum_err_retry_limit + extra_retries resends, each after
    // "Retry". The last status is returned; the caller records its own code on failure.
    LinkResponse process_cmd_with_retry(const std::string& name, const Bytes& payload,
                                        int extra_retries = 0);
    // One send of a command of the table by its name, no retries.
    LinkResponse send_cmd(const std::string& name, const Bytes& payload);
    bool _handshake();
    struct LoadResult {
        bool success = false;
        std::optional<std::string> bootinfo;
        std::string reason;
    };
    LoadResult load_eflash_loader_bin(const std::string& privatekey_str,
                                      const std::string& publickey_str);
    struct BootInfoResult {
        bool success = false;
        std::string bootinfo;
        std::string status;
    };
    BootInfoResult get_boot_info();
    bool set_clock_pll(bool handshake, bool irq_enable, const Bytes& clk_para);
    // UART with the flash loader loaded through the boot ROM: raises the loader's speed from the
    // boot speed to the load speed and hand-shakes again at the new speed.
    bool switch_to_fast_link();
    Bytes update_clock_para(const std::string& path);
    void reset_cpu(bool unused = false);
    bool clear_boot_status(bool handshake);

    // ---- Flash identification ---------------------------------------------------------------
    BytesResult flash_read_jedec_id_process();
    std::int64_t flash_get_size(const std::string& jedec_id);
    bool flash_set_para_main_process(std::uint32_t flash_set, const Bytes& para);
    Bytes flash_para_update(const std::string& file, const std::string& jedec_id);
    std::pair<bool, std::string> get_flash_conf(const std::string& jedec_id);
    bool flash_cfg_option(const std::string& jedec_id, const std::string& para_file,
                          std::uint32_t flash_set, const std::string& id_valid_flag,
                          const std::string& image_file);
    bool flash_switch_bank_process(int bank);

    // ---- Erase, read, status registers ------------------------------------------------------
    bool flash_erase_main_process(std::int64_t start, std::int64_t end, bool handshake = false);
    bool flash_chiperase_main_process();
    BytesResult flash_read_main_process(std::int64_t start, std::int64_t length, bool handshake,
                                        const std::optional<std::string>& file,
                                        const ProgressCallback& callback);
    BytesResult flash_read_status_reg_process(const std::string& cmd, int length);
    // (true, "") or (false, failure text)
    std::pair<bool, std::string> flash_write_status_reg_process(const std::string& cmd, int length,
                                                                const std::string& value);

    // ---- Programming ------------------------------------------------------------------------
    bool flash_load_specified(const std::string& file, std::int64_t address,
                              const ProgressCallback& callback);
    bool flash_load_opt(const std::string& file, std::int64_t address,
                        const ProgressCallback& callback);
    bool flash_load_main_process(const std::string& file, std::int64_t address,
                                 const ProgressCallback& callback);
    // flash_load_main_process for the runs of sectors whose content differs from the file.
    bool flash_load_changed(const std::string& file, std::int64_t address,
                            const ProgressCallback& callback);
    // (success, stream); the stream is the xz container of the whole file.
    BytesResult flash_load_xz_compress(const std::string& file);
    bool flash_write_check_main_process(bool handshake = false);
    BytesResult flash_read_sha_main_process(std::int64_t address, std::int64_t length,
                                            bool handshake, const std::optional<std::string>& file,
                                            const ProgressCallback& callback);
    BytesResult flash_read_sha_main_process_xip(std::int64_t address, std::int64_t length,
                                                bool handshake,
                                                const std::optional<std::string>& file,
                                                const ProgressCallback& callback);

    // ---- Efuse and flash OTP call points ----------------------------------------------------
    // Defined in efuse*.cpp / otp*.cpp of this folder. The run steps call only these.
    BytesResult efuse_read_mac_addr_process();
    bool efuse_load_specified(const std::optional<std::string>& efuse_file,
                              const std::optional<std::string>& mask_file, const Bytes& efuse_data,
                              const Bytes& mask_data, int verify_level, bool security_write);
    // Decrypts and writes the run configuration's encrypted efuse data at `start`.
    bool efuse_load_encrypted_data(const std::string& efuse_encrypted_hex, const std::string& start,
                                   bool security_write);
    BytesResult efuse_read_main_process(std::int64_t address, std::int64_t length, bool handshake,
                                        const std::optional<std::string>& file, bool security_read);
    bool flash_otp_set_para_main_process(const std::string& para_file);
    // The OTP part of step 4 after the flash size is known: parameters, sizes, lock check.
    bool flash_otp_step4_after_size();
    bool flash_otp_erase_by_addr_main_process(std::int64_t start, std::int64_t length,
                                              bool handshake);
    bool flash_otp_erase_by_index_main_process(int index, bool handshake);
    BytesResult flash_otp_read_by_addr_main_process(std::int64_t start, std::int64_t length,
                                                    bool handshake,
                                                    const std::optional<std::string>& file,
                                                    const ProgressCallback& callback);
    BytesResult flash_otp_read_by_index_main_process(int index, std::int64_t length, bool handshake,
                                                     const std::optional<std::string>& file,
                                                     const ProgressCallback& callback);
    bool flash_otp_write_by_addr_main_process(std::int64_t start, const std::string& file,
                                              bool handshake, const ProgressCallback& callback);
    bool flash_otp_write_by_index_main_process(int index, const std::string& file, bool handshake,
                                               const ProgressCallback& callback);
    bool flash_otp_lock_by_addr_main_process(std::int64_t start, std::int64_t end);
    bool flash_otp_lock_by_index_main_process(int index);

    // ---- Hooks (chip classes override; value hooks read the traits record) ------------------
    virtual RunResult run_flash_extra();
    virtual void run_reset_cpu();
    virtual int get_flash_pin();
    struct FlashSplit {
        std::string part1;
        std::int64_t len1 = 0;
        std::string part2;
        std::int64_t len2 = 0;
    };
    virtual FlashSplit get_flash1_and_flash2(const std::string& file, std::int64_t address);
    virtual int get_mac_len();
    virtual double get_isp_sh_time();
    // Writes the chip's clock parameter block, built from the boot header configuration
    // file, into the (already created, empty) file `out`.
    virtual void get_new_bh_data(const std::string& bootheader_cfg, const std::string& out);
    virtual std::string get_chip_id(const std::string& bootinfo);
    virtual int get_flash_pin_from_bootinfo(const std::string& chip_type,
                                            const std::string& bootinfo);
    virtual bool set_clear_boot_status(bool handshake);
    virtual void set_boot_speed();
    virtual void set_load_function();
    virtual void set_decompress_write();
    virtual void set_temp_timeout();
    // kr530 only: the loader's command time-out frame before data chunks and efuse writes.
    virtual void set_command_timeout();
    // The longest the loader waits between commands, guarded during a long compression.
    virtual std::int64_t loader_cmd_timeout_ms();

    // ---- State ------------------------------------------------------------------------------
    std::string chip_type;
    std::string chip_ver;
    std::string chip_name;
    LoaderArgs args;
    RunConfig& config;
    ProgressCallback callback;
    std::string interface;
    std::string chip_detect;
    std::string device;
    std::uint32_t speed = 0;
    std::uint32_t boot_speed = 0;
    // The speed the flash loader's UART runs at once clk_set raised it; before that the loader
    // talks at the boot speed.
    std::optional<std::uint32_t> _switched_speed;
    ChipLink* korv_serial_object = nullptr;  // the open link, or nullptr
    std::unique_ptr<KVConfigParser> cfg;
    std::string config_file;
    std::optional<std::string> start, end;
    std::optional<std::string> img_file;
    std::vector<std::string> address_list, flash_file_list;
    std::optional<std::string> bootinfo;
    std::uint32_t flash_set = 0;
    std::string read_flash_id = "0", id_valid_flag = "80";
    std::string read_flash2_id = "0", id2_valid_flag = "80";
    std::optional<std::uint32_t> flash2_set;
    bool do_reset = true;
    int reset_hold_time = 100;
    int shake_hand_delay = 100;
    bool reset_revert = true;
    int cutoff_time = 0;
    int shake_hand_retry = 2;
    int load_function = 1;
    bool macaddr_check = false;
    static constexpr int NUM_ERR = 5;
    std::string eflash_loader_file;
    bool cpu_reset = false;
    int retry_delay_after_cpu_reset = 0;
    std::string input_macaddr;
    bool isp_mode_sign = false;
    std::vector<std::int64_t> _skip_addr, _skip_len;
    int encrypt = 0, sign = 0;
    std::string encrypt_key, encrypt_iv, public_key, private_key, public_key_str, private_key_str;
    int verify = 0;
    int erase = 1;
    bool fast_link = false;
    bool skip_unchanged = false;
    bool decompress_write = false;
    std::int64_t size_index = 0;
    Bytes _mac_addr;
    Bytes _macaddr_check;
    bool _need_handshake = true;
    double _isp_shakehand_timeout = 0;
    double _default_timeout = 2.0;
    int _checksum_err_retry_limit = 0;
    std::int64_t _erase_time_out = 0;
    std::int64_t _korv_com_tx_size = 0;
    bool _flash2_en = false, _flash2_select = false;
    std::int64_t _flash_size = 67108864, _flash2_size = 67108864;
    std::int64_t _flash_otp_size = 0x30000, _flash_otp_index_size = 65536;
    std::optional<std::uint32_t> isp_mode_speed;
    std::optional<std::string> password;
    bool exit = false;  // set by the OTP lock check when the request itself is invalid

    const chipsupport::ChipSupportModule& traits() const { return _traits; }
    Clock& clock() { return *_clock; }
    // The serial link when the interface is UART, else nullptr.
    KRSerialUart* uart() { return _uart; }
    KorvImgLoader* img_loader() { return _korv_com_img_loader.get(); }

  protected:
    // Loader configuration access: value of a key, or empty when the key is missing.
    std::optional<std::string> cfg_value(const std::string& section, const std::string& key);
    // A required key: missing -> code 000B and a KorvError naming the key.
    std::string cfg_required(const std::string& section, const std::string& key);
    void cfg_save();
    void restore_default_timeout();
    // "Flash load handshake"-style guard: logs the text and hand-shakes when asked.
    bool handshake_if(bool asked, const std::string& text);
    double elapsed_ms(std::int64_t start_us);
    void progress(std::int64_t current, std::int64_t total, const std::string& tag,
                  const std::string& colour = "") const;
    std::filesystem::path app_file(const std::string& path) const;
    // The flash access word from the keys <prefix>pin, <prefix>clock_cfg, <prefix>io_mode and
    // <prefix>clock_delay; for flash 1 an empty pin asks get_flash_pin and pin 128 the boot info.
    // Reads the JEDEC ID into the six-digit ID and the validity byte; 0030 on failure. Clears
    // the handshake flag on success.
    bool read_jedec_id(std::string& id, std::string& valid_flag);
    std::uint32_t flash_set_from_cfg(const std::string& section, const std::string& prefix,
                                     bool flash1);

  private:
    // Step 1 pieces (step1_*.cpp).
    RunResult step1_read_settings();
    RunResult step1_files_and_pack();
    RunResult step1_create_link();
    bool step1_read_loader_cfg();
    void step1_keys();
    void step1_timing_settings();
    bool step1_skip_ranges();
    void step1_loader_path();
    void step1_write_back();
    void step1_strip_quotes();
    bool step1_efuse_files(const FileList& list);
    bool step1_encrypt_loader();
    bool create_uart_link();
    bool create_probe_link();
    // Step 6 pieces.
    RunResult step5_erase_target();
    bool step8_read_flash();
    bool step8_read_flash_otp();
    bool write_all_files(const std::vector<std::string>& para_files);
    bool write_one_file(std::size_t index, const std::string& file, std::int64_t address,
                        const std::vector<std::string>& para_files);
    // Selects flash 2 when needed and checks the file against it.
    bool check_on_flash2(const std::string& file, const std::string& para_file);
    bool write_split_file(const std::string& file, std::int64_t address, const FlashSplit& split,
                          const std::vector<std::string>& para_files);
    bool erase_wait(const std::string& name, const Bytes& payload, ToolCode fail_code,
                    const std::string& time_text);
    // A longer receive time-out for the digest of a range above 2 MiB, which the chip computes
    // before it answers; the caller restores its own.
    void allow_digest_time(std::int64_t length);
    bool verify_written(const std::string& file, std::int64_t address, std::int64_t length);
    // The range in transfer-block chunks with its progress text; nullopt (0035 recorded) when a
    // chunk fails after its retries.
    std::optional<Bytes> read_flash_range(std::int64_t start, std::int64_t length,
                                          const ProgressCallback& callback);
    // Whether the bytes have the chip's SHA-256 digest of the range; nullopt (0038 recorded)
    // when the chip gives none.
    std::optional<bool> flash_range_digest_matches(std::int64_t start, std::int64_t length,
                                                   const Bytes& data);
    bool compression_guard(std::int64_t start_us);
    // False after an "Error:" line when the image is empty or does not fit the selected flash.
    bool image_fits_flash(const std::string& file, std::int64_t address, std::int64_t length);
    bool send_chunks(const std::string& cmd, std::int64_t address, const Bytes& data,
                     const ProgressCallback& callback);
    // Starts compressing a file that will be sent compressed, ahead of its turn.
    void prefetch_compression(const std::string& file);

    const chipsupport::ChipSupportModule& _traits;
    LoaderEnv _env;
    Clock* _clock;
    std::unique_ptr<SerialPort> _serial_port;
    std::unique_ptr<KorvImgLoader> _korv_com_img_loader;
    std::unique_ptr<ChipLink> _owned_link;
    KRSerialUart* _uart = nullptr;
    std::string _probe_sn;
    std::unique_ptr<XzPrefetch> _xz;
    std::string _clock_para_file;
};
