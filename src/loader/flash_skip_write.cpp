// Writing a file around its skip ranges. The pieces outside the ranges go out from memory, each
// written and verified on its own. Where an erase would take skip range bytes with a sector the
// range shares with the file, the sector is written whole with the bytes it held, and a digest of
// the whole span written proves both the file's bytes and the kept ones at the end.
#include <algorithm>

#include "core/korv_utils.h"
#include "loader/flash_ops.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;
using loader::FlashRange;

namespace {

// Logs each skipped range right before the piece that ends at it.
class SkipLog {
  public:
    explicit SkipLog(const std::vector<FlashRange>& logged) : _logged(logged) {}
    void up_to(int index) {
        for (; _next < _logged.size() && _logged[_next].index <= index; ++_next) {
            const FlashRange& skipped = _logged[_next];
            ku::printf(loader::format("skip flash file, skip addr 0x%08llX, skip len 0x%08llX",
                                      static_cast<unsigned long long>(skipped.start),
                                      static_cast<unsigned long long>(skipped.length)));
        }
    }

  private:
    const std::vector<FlashRange>& _logged;
    std::size_t _next = 0;
};

// How many bytes of `r` lie in `parts`.
std::int64_t bytes_within(const FlashRange& r, const std::vector<FlashRange>& parts) {
    std::int64_t n = 0;
    for (const auto& p : parts) {
        n += std::max<std::int64_t>(
            0, std::min(r.start + r.length, p.start + p.length) - std::max(r.start, p.start));
    }
    return n;
}

std::string range_text(const FlashRange& r) {
    return loader::format("0x%08llX-0x%08llX", static_cast<unsigned long long>(r.start),
                          static_cast<unsigned long long>(r.start + r.length - 1));
}

}  // namespace

bool FlashOps::flash_load_specified(const std::string& file, std::int64_t address,
                                    const ProgressCallback& cb) {
    Bytes data = loader::read_file(loader::resolve_existing(file));
    const auto length = static_cast<std::int64_t>(data.size());
    const FlashImage image{file, std::move(data), length};
    const auto ranges = loader::merge_skip_ranges(_settings.skip_addr, _settings.skip_len);
    if (ranges.empty()) {
        return flash_load_opt(image, address, cb);
    }
    const auto split = loader::split_by_skip_ranges(address, length, ranges);
    const int after_last = static_cast<int>(ranges.size());
    if (erases_before_write()) {
        if (auto plan = loader::plan_kept_sectors(address, length, split.pieces, ranges)) {
            return write_keeping_sectors(image, address, split, *plan, after_last, cb);
        }
    }
    const auto& pieces = split.pieces;
    if (pieces.size() == 1 && pieces[0].start == address && pieces[0].length == length) {
        return flash_load_opt(image, address, cb);
    }
    return write_pieces(image, address, split, after_last, cb);
}

bool FlashOps::erases_before_write() const {
    return _settings.erase == EraseMode::FileRanges && _file_erase &&
           !_settings.switches.verify_only;
}

bool FlashOps::write_pieces(const FlashImage& image, std::int64_t address,
                            const loader::SkipSplit& split, int after_last,
                            const ProgressCallback& cb) {
    const std::string file = loader::resolve_existing(image.name).string();
    SkipLog skips(split.logged);
    for (const auto& piece : split.pieces) {
        skips.up_to(piece.index);
        auto from = image.data.begin() + (piece.start - address);
        const FlashImage part{loader::piece_name(file, "_skip" + std::to_string(piece.index)),
                              Bytes(from, from + piece.length), piece.length};
        if (!flash_load_opt(part, piece.start, cb)) {
            return false;
        }
    }
    skips.up_to(after_last);
    return true;
}

bool FlashOps::write_keeping_sectors(const FlashImage& image, std::int64_t address,
                                     const loader::SkipSplit& split,
                                     const loader::KeptSectors& plan, int after_last,
                                     const ProgressCallback& cb) {
    if (!_session.ensure_handshake("Flash load handshake") ||
        !image_fits_flash(image.name, address - bank_base(),
                          static_cast<std::int64_t>(image.data.size()))) {
        return false;
    }
    const auto content = span_to_leave(image, address, plan);
    if (!content) {
        return false;
    }
    const std::string file = loader::resolve_existing(image.name).string();
    SkipLog skips(split.logged);
    for (const auto& piece : plan.pieces) {
        skips.up_to(piece.index);
        auto from = content->begin() + (piece.start - plan.span.start);
        const FlashImage part{loader::piece_name(file, "_skip" + std::to_string(piece.index)),
                              Bytes(from, from + piece.length),
                              piece.length - bytes_within(piece, plan.kept)};
        if (!flash_load_opt(part, piece.start, cb)) {
            return false;
        }
    }
    skips.up_to(after_last);
    return check_span(plan.span, *content);
}

std::optional<Bytes> FlashOps::span_to_leave(const FlashImage& image, std::int64_t address,
                                             const loader::KeptSectors& plan) {
    const FlashRange& span = plan.span;
    std::string kept_text;
    for (const auto& kept : plan.kept) {
        kept_text += (kept_text.empty() ? "" : ", ") + range_text(kept);
    }
    ku::printf("Skip ranges share erase sectors with ", image.name, ": the flash bytes to keep in ",
               kept_text, " are read before anything is erased");
    Bytes content(static_cast<std::size_t>(span.length));
    std::copy(image.data.begin(), image.data.end(), content.begin() + (address - span.start));
    for (const auto& kept : plan.kept) {
        auto [ok, old] =
            flash_read_main_process(kept.start - bank_base(), kept.length, false, std::nullopt, {});
        if (!ok || static_cast<std::int64_t>(old.size()) != kept.length) {
            ku::printf("Error: The flash bytes to keep in ", range_text(kept),
                       " could not be read; nothing of ", image.name, " was written");
            return std::nullopt;
        }
        std::copy(old.begin(), old.end(), content.begin() + (kept.start - span.start));
    }
    return content;
}

bool FlashOps::check_span(const FlashRange& span, const Bytes& content) {
    ku::printf("Check the whole written range ", range_text(span),
               ": the file outside the skip ranges, the kept bytes inside");
    ScopedTimeout digest_time(_session);
    allow_digest_time(span.length);
    RunReporter& events = _session.events();
    events.open_phase(run_events::Phase::verify);
    const Bytes host = host_digest(content);
    ku::printf("XIP mode verify");
    const bool ok =
        digest_agrees(flash_read_sha_main_process_xip(span.start - bank_base(), span.length, false,
                                                      std::nullopt, {}),
                      host);
    events.close_phase(ok);
    return ok;
}
