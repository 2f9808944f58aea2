// The loader driver: runs the nine run steps of one operation against the chip's RAM-resident
// flash loader. One object serves one operation; the operation front creates it (through
// make_eflash_loader), calls run_step, may call a few single operations, then close_serial.
//
// The driver owns the parts of a run and wires them together: the settings step 1 reads, the
// loader session (link, retries, handshake, time-outs), and the flash, efuse and OTP operations,
// which get the session and the settings. The driver keeps the steps, the loader configuration
// file and the hooks in which the chip classes differ.
//
// Threads: an object and its link are used by one thread at a time. The only other thread is the
// compression worker of the programming pipeline, which touches no driver state (xz_prefetch.h).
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
#include "core/device_lock.h"
#include "link/chip_link.h"
#include "link/link_status.h"
#include "loader/chip_hooks.h"
#include "loader/efuse_ops.h"
#include "loader/flash_ops.h"
#include "loader/loader_link.h"
#include "loader/loader_request.h"
#include "loader/loader_session.h"
#include "loader/loader_settings.h"
#include "loader/otp_ops.h"
#include "loader/run_events.h"
#include "loader/run_result.h"

class SerialPort;
class KVConfigParser;

// Seams of the driver, so that tests can drive it without a serial port or a probe library.
struct LoaderEnv {
    Clock* clock = nullptr;  // nullptr: the system clock
    // The port under the boot ROM client on UART; empty: the POSIX serial port.
    std::function<std::unique_ptr<SerialPort>()> make_serial_port;
    // The link for "jlink", "cklink" and "openocd"; empty: make_probe_link (link/probe_links.h);
    // returning nullptr: the interface is not supported in this build.
    std::function<std::unique_ptr<ChipLink>(const std::string& interface)> make_probe_link;
    // Told what happens in the run (borrowed; nullptr: nobody listens).
    run_events::RunObserver* observer = nullptr;
};

class BaseEflashLoader : protected ChipHooks {
  public:
    BaseEflashLoader(std::string chip_type, std::string chip_ver, LoaderRequest request,
                     ProgressCallback callback, const chipsupport::ChipSupportModule& traits,
                     LoaderEnv env = {});
    virtual ~BaseEflashLoader();
    BaseEflashLoader(const BaseEflashLoader&) = delete;
    BaseEflashLoader& operator=(const BaseEflashLoader&) = delete;

    // ---- Run steps -------------------------------------------------------------------------
    // Steps 1..9 in order; stops at the first result that is false or not "continue".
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

    // ---- Step 1 helpers (loader configuration) ---------------------------------------------
    struct FileList {
        bool ok = false;
        std::vector<std::string> addresses;  // hexadecimal without "0x", sorted by value
        std::vector<std::string> files;
    };
    FileList get_flash_file_and_address();
    void write_flash_img(const std::vector<std::string>& addresses,
                         const std::vector<std::string>& files);
    // A run that goes on to identify the flash writes the whole-flash image only once the files
    // are known to fit it (step 4), so that an address far beyond the flash is refused before an
    // image stretching out to it is written.
    bool image_waits_for_flash_size() const;

    // ---- Bringing the flash loader up ------------------------------------------------------
    LoaderLoadResult load_eflash_loader_bin(const std::string& privatekey_str,
                                            const std::string& publickey_str);
    struct BootInfoResult {
        bool success = false;
        std::string bootinfo;
    };
    BootInfoResult get_boot_info();
    bool set_clock_pll(bool handshake, bool irq_enable, const Bytes& clk_para);
    // UART with the flash loader loaded through the boot ROM: raises the loader's speed from the
    // boot speed to the load speed and hand-shakes again at the new speed.
    bool switch_to_fast_link();
    Bytes update_clock_para(const std::string& path);
    void reset_cpu(bool unused = false);
    bool clear_boot_status(bool handshake);
    // The per-file check of the image's boot header against the flash, with the flash
    // parameters set from the file when the flash asks for them.
    bool flash_cfg_option(const std::string& jedec_id, const std::string& para_file,
                          std::uint32_t flash_set, const std::string& id_valid_flag,
                          const std::string& image_file);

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
    void set_temp_timeout() override;
    void set_command_timeout() override;
    std::int64_t loader_cmd_timeout_ms() override;

    // ---- The parts of a run ----------------------------------------------------------------
    LoaderSession& session() { return _session; }
    FlashOps& flash() { return _flash; }
    EfuseOps& efuse() { return _efuse; }
    OtpOps& otp() { return _otp; }
    // Filled by step 1; a caller that skips step 1 (a test driving one operation) sets it here.
    LoaderSettings& settings() { return _settings; }
    const ChipIdentity& chip() const { return _chip; }
    const chipsupport::ChipSupportModule& traits() const { return _traits; }
    // The run's log entry: the MAC address the run was given, when local logging is on.
    const std::string& input_macaddr() const { return _settings.input_macaddr; }
    bool cpu_reset() const { return _settings.cpu_reset; }
    int retry_delay_after_cpu_reset() const { return _settings.retry_delay_after_cpu_reset; }
    // The JEDEC ID, validity byte and access word of flash 2, as step 4 found them.
    struct FlashIdentity {
        std::string read_id = "0";
        std::string valid_flag = "80";
        std::optional<std::uint32_t> flash_set;
    };
    const FlashIdentity& flash2() const { return _flash2; }

  protected:
    // Loader configuration access: value of a key, or empty when the key is missing.
    std::optional<std::string> cfg_value(const std::string& section, const std::string& key);
    // A required key: missing -> code 000B and a KorvError naming the key.
    std::string cfg_required(const std::string& section, const std::string& key);
    // Saves the loader configuration file with what the run learnt of the chip (the flash's
    // JEDEC ID), unless the run leaves no record (records_run).
    void cfg_save();
    // Whether the run records itself for the production line: the loader configuration file
    // showing the last run, the whole-flash image and the production pack. A verify-only run
    // programs nothing, so it leaves the record of the last programming run as it was.
    bool records_run() const { return !_settings.switches.verify_only; }
    void progress(std::int64_t current, std::int64_t total, const std::string& tag,
                  const std::string& colour = "") const;
    // The flash access word from the keys <prefix>pin, <prefix>clock_cfg, <prefix>io_mode and
    // <prefix>clock_delay; for flash 1 an empty pin asks get_flash_pin and pin 128 the boot info.
    std::uint32_t flash_set_from_cfg(const std::string& section, const std::string& prefix,
                                     bool flash1);
    const std::string& chip_type() const { return _chip.chip_type; }
    // Whether flash 2 is configured (the kr530 family's second flash).
    bool flash2_enabled() const { return _flash2_en; }
    void enable_flash2(bool on) { _flash2_en = on; }
    FlashIdentity& flash2_identity() { return _flash2; }
    int load_function() const { return _settings.load_function; }

  private:
    // Step 1 pieces (step1_*.cpp).
    RunResult step1_read_settings();
    RunResult step1_files_and_pack();
    RunResult step1_create_link();
    // Takes the device lock of the run; false after logging why it cannot be had.
    bool step1_hold_device();
    bool step1_read_loader_cfg();
    void step1_keys();
    void step1_timing_settings();
    bool step1_skip_ranges();
    void step1_loader_path();
    // The run's settings set into the loader configuration (in memory): device, interface,
    // speed (step 1's first half), erase and skip settings, the files and addresses, the efuse
    // keys.
    void step1_write_back();
    // False after logging why when the run's efuse files cannot be written.
    bool step1_efuse_keys();
    // Records the run for the production pack: the loader configuration file is saved with the
    // run's settings, so that it shows the last run and the pack built next carries them.
    void record_run_for_production_pack();
    // The efuse file copies and the production pack.
    bool step1_efuse_files(const FileList& list);
    bool step1_encrypt_loader();
    bool create_uart_link();
    bool create_probe_link();
    // Where the link goes, from the settings step 1 read.
    LinkTarget link_target() const;
    BringUpRequest bring_up_request() const;
    // The revision of the boot information and the chip id as logged (none when empty).
    void report_boot_info(const std::string& bootinfo, const std::string& chip_id);
    // Step 4 after its early exits: parameters, JEDEC ID, sizes, the chip's extra.
    RunResult step4_identify();
    // The end of step 4 for a write: every file inside the identified memory, then the image.
    RunResult step4_whole_image();
    // Steps 5 to 8 pieces.
    RunResult step5_erase_target();
    bool step8_read_flash();
    bool step8_read_flash_otp();
    // Reports a read's progress as the read phase's bytes.
    ProgressCallback read_progress();
    // The OTP lock of step 9 (a lock without a write only warns).
    bool step9_lock_otp();
    bool write_all_files(const std::vector<std::string>& para_files);
    bool write_one_file(std::size_t index, const std::string& file, std::int64_t address,
                        const std::vector<std::string>& para_files);
    // One file to the flash OTP area, by region index or by address.
    bool write_otp_file(const std::string& file, std::int64_t address);
    // Selects flash 2 when needed and checks the file against it.
    bool check_on_flash2(const std::string& file, const std::string& para_file);
    bool write_split_file(const std::string& file, std::int64_t address, const FlashSplit& split,
                          const std::vector<std::string>& para_files);
    OtpTarget otp_target() const;

    ChipIdentity _chip;
    // The run as asked for; step 1 sets the range of a flash OTP write and step 4 may turn the
    // OTP lock off.
    LoaderRequest _request;
    ProgressCallback _callback;
    const chipsupport::ChipSupportModule& _traits;
    LoaderEnv _env;
    Clock* _clock;
    LoaderSettings _settings;
    // Released after the session closed the link.
    std::optional<DeviceLock> _device_lock;
    LoaderSession _session;
    FlashOps _flash;
    EfuseOps _efuse;
    OtpOps _otp;
    std::unique_ptr<KVConfigParser> _cfg;
    std::string _config_file;
    std::vector<std::string> _address_list, _flash_file_list;
    std::string _clock_para_file;
    // Flash 1 as step 4 found it, and flash 2 when configured.
    std::uint32_t _flash_set = 0;
    std::string _read_flash_id = "0", _id_valid_flag = "80";
    FlashIdentity _flash2;
    bool _flash2_en = false;
    Bytes _mac_addr;
    Bytes _macaddr_check;
};
