// The flash operations of a run: identification, erase, read, status registers, programming and
// the digest checks. They talk to the chip through the loader session and keep the flash state
// of the run: the flash sizes, the selected bank and the compression running ahead.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/tool_code.h"
#include "loader/chip_hooks.h"
#include "loader/loader_session.h"
#include "loader/loader_settings.h"
#include "loader/run_result.h"
#include "loader/skip_ranges.h"

class XzPrefetch;

// (success, data): data is empty when the operation returns none or failed.
using BytesResult = std::pair<bool, Bytes>;

// Bytes bound for the flash at one address, under the name the log gives them: a firmware file,
// or a piece of one that exists only in memory (named as a file beside it would be, so that the
// log reads the same). `file_bytes` are the firmware's own bytes among them, which the run's
// progress counts; any others are flash bytes written back as they were.
struct FlashImage {
    std::string name;
    Bytes data;
    std::int64_t file_bytes = 0;
};

namespace loader {
// Receive time-out in seconds for the chip's digest of a written file of `length` bytes, which
// the chip computes over the whole range before it answers: 2 s per 2 MiB and 2 s more, for
// files above 2 MiB. nullopt when the default time-out stays (it is as long already).
std::optional<double> digest_timeout(std::int64_t length, double default_timeout);
}  // namespace loader

class FlashOps {
  public:
    FlashOps(LoaderSession& session, const LoaderSettings& settings, ChipHooks& hooks);
    ~FlashOps();
    FlashOps(const FlashOps&) = delete;
    FlashOps& operator=(const FlashOps&) = delete;

    // ---- Identification -------------------------------------------------------------------
    BytesResult flash_read_jedec_id_process();
    // Reads the JEDEC ID into the six-digit ID and the validity byte; 0030 on failure.
    bool read_jedec_id(std::string& id, std::string& valid_flag);
    std::int64_t flash_get_size(const std::string& jedec_id);
    bool flash_set_para_main_process(std::uint32_t flash_set, const Bytes& para);
    Bytes flash_para_update(const std::string& file, const std::string& jedec_id);
    // (found, path) of the flash configuration file of the ID under utils/flash.
    std::pair<bool, std::string> get_flash_conf(const std::string& jedec_id) const;
    bool flash_switch_bank_process(int bank);

    // ---- Erase, read, status registers ----------------------------------------------------
    bool flash_erase_main_process(std::int64_t start, std::int64_t end, bool handshake = false);
    bool flash_chiperase_main_process();
    BytesResult flash_read_main_process(std::int64_t start, std::int64_t length, bool handshake,
                                        const std::optional<std::string>& file,
                                        const ProgressCallback& callback);
    BytesResult flash_read_status_reg_process(const std::string& cmd, int length);
    // (true, "") or (false, failure text)
    std::pair<bool, std::string> flash_write_status_reg_process(const std::string& cmd, int length,
                                                                const std::string& value);

    // ---- Programming ----------------------------------------------------------------------
    // Writes the file at `address`, leaving the skip ranges as they are.
    bool flash_load_specified(const std::string& file, std::int64_t address,
                              const ProgressCallback& callback);
    bool flash_load_opt(const FlashImage& image, std::int64_t address,
                        const ProgressCallback& callback);
    bool flash_load_main_process(const FlashImage& image, std::int64_t address,
                                 const ProgressCallback& callback);
    // flash_load_main_process for the runs of sectors whose content differs from the image.
    bool flash_load_changed(const FlashImage& image, std::int64_t address,
                            const ProgressCallback& callback);
    // A verify-only run's stand-in for the write of an image: the chip's digest of the range
    // against the image, and on a difference the digest of every 4 KiB sector, whose differing
    // runs are kept (differing_ranges). False only when the flash could not be compared. It is
    // the run's verify phase.
    bool flash_compare(const FlashImage& image, std::int64_t address);
    // (success, stream); the stream is the xz container of the whole image.
    BytesResult flash_load_xz_compress(const FlashImage& image);
    bool flash_write_check_main_process(bool handshake = false);
    BytesResult flash_read_sha_main_process(std::int64_t address, std::int64_t length,
                                            bool handshake, const std::optional<std::string>& file,
                                            const ProgressCallback& callback);
    BytesResult flash_read_sha_main_process_xip(std::int64_t address, std::int64_t length,
                                                bool handshake,
                                                const std::optional<std::string>& file,
                                                const ProgressCallback& callback);
    // Starts compressing a file that will be sent compressed, ahead of its turn.
    void prefetch_compression(const std::string& file);

    // ---- Flash state of the run -----------------------------------------------------------
    std::int64_t flash_size() const { return _flash_size; }
    void set_flash_size(std::int64_t size) { _flash_size = size; }
    std::int64_t flash2_size() const { return _flash2_size; }
    void set_flash2_size(std::int64_t size) { _flash2_size = size; }
    // True while the bank switch has flash 2 selected.
    bool flash2_selected() const { return _flash2_select; }
    // The whole chip was erased: the files' ranges need no erase of their own.
    void skip_file_erase() { _file_erase = false; }
    // The flash ranges that differ from the compared files, as "0x48000-0x48FFF", in the order
    // they were compared.
    const std::vector<std::string>& differing_ranges() const { return _differing; }

  private:
    // flash_compare without its phase.
    bool compare_with_flash(const FlashImage& image, std::int64_t address);
    bool erase_wait(const std::string& name, const Bytes& payload, ToolCode fail_code,
                    const std::string& time_text);
    // A longer receive time-out for the digest of a range above 2 MiB, which the chip computes
    // before it answers.
    void allow_digest_time(std::int64_t length);
    bool verify_written(const Bytes& data, std::int64_t address);
    // The file's SHA-256, logged as the host's side of a digest comparison.
    Bytes host_digest(const Bytes& data);
    // Whether the chip's digest equals the host's; "Verify failed" and 003E when not.
    bool digest_agrees(const BytesResult& dev, const Bytes& host);
    // For each sector of [address, address + data size), whether the flash differs from `data`
    // by the chip's digest; nullopt (0038 recorded) when the chip gives no digest.
    std::optional<std::vector<bool>> changed_sectors(const std::vector<loader::FlashRange>& sectors,
                                                     std::int64_t address, const Bytes& data);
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
    // Whether a write erases its range first, which takes every sector the range touches whole.
    bool erases_before_write() const;
    // The run address of the selected flash's first byte: flash 1's size while flash 2 is
    // selected, else 0.
    std::int64_t bank_base() const { return _flash2_select ? _flash_size : 0; }
    // The pieces of `image` around the skip ranges, as they are, each written on its own;
    // `after_last` numbers the piece after the last range.
    bool write_pieces(const FlashImage& image, std::int64_t address, const loader::SkipSplit& split,
                      int after_last, const ProgressCallback& callback);
    // The pieces widened to whole sectors, with the kept bytes read before anything is erased,
    // then the check of the whole span.
    bool write_keeping_sectors(const FlashImage& image, std::int64_t address,
                               const loader::SkipSplit& split, const loader::KeptSectors& plan,
                               int after_last, const ProgressCallback& callback);
    // The span's content as the write must leave it: the file's bytes outside the skip ranges,
    // the flash's present bytes in the kept parts. nullopt after an "Error:" line when a read
    // fails.
    std::optional<Bytes> span_to_leave(const FlashImage& image, std::int64_t address,
                                       const loader::KeptSectors& plan);
    // The chip's digest of the whole span against the content it must hold.
    bool check_span(const loader::FlashRange& span, const Bytes& content);

    LoaderSession& _session;
    const LoaderSettings& _settings;
    ChipHooks& _hooks;
    std::unique_ptr<XzPrefetch> _xz;
    std::int64_t _flash_size = 67108864;
    std::int64_t _flash2_size = 67108864;
    bool _flash2_select = false;
    bool _file_erase = true;
    std::vector<std::string> _differing;
};
