// The task table and the worker thread body.
#include "app/gui/worker_task.h"

#include "app/gui/progress_tracker.h"
#include "app/gui/recorded_run.h"
#include "app/gui/run_state.h"
#include "core/korv_log.h"
#include "core/run_stop.h"

#include <filesystem>

namespace desk {

TaskSpec task_spec(TaskKind kind, const QString& button_key) {
    switch (kind) {
        case TaskKind::read_id:
            return {kind, "button_id", "Read ID", "text_id"};
        case TaskKind::read_reg:
            return {kind, button_key, "Read Register", "text_val"};
        case TaskKind::write_reg:
            return {kind, "button_write", "Write Register", {}};
        case TaskKind::erase_flash:
            return {kind, button_key, "Erase Flash", {}};
        case TaskKind::read_flash:
            return {kind, button_key, "Read Flash", {}};
        case TaskKind::verify_flash:
            return {kind, button_key, {}, {}};
        case TaskKind::write_flash:
            break;
    }
    TaskSpec write{TaskKind::write_flash, button_key, {}, {}};
    write.uncheck_button = true;
    return write;
}

QString running_label(TaskKind kind) {
    switch (kind) {
        case TaskKind::read_id:
            return "Reading the JEDEC ID";
        case TaskKind::read_reg:
            return "Reading the register";
        case TaskKind::write_reg:
            return "Writing the register";
        case TaskKind::erase_flash:
            return "Erasing";
        case TaskKind::read_flash:
            return "Reading";
        case TaskKind::verify_flash:
            return "Verifying";
        case TaskKind::write_flash:
            break;
    }
    return "Downloading";
}

namespace {

QString success_text(TaskKind kind, const QString& data) {
    switch (kind) {
        case TaskKind::read_id:
            return "Success: JEDEC ID " + data;
        case TaskKind::read_reg:
            return "Success: register value " + data;
        case TaskKind::write_reg:
            return "Success: register written";
        case TaskKind::erase_flash:
            return "Success: erased";
        case TaskKind::read_flash:
            return "Success: read and saved";
        case TaskKind::verify_flash:
            return "Success: the flash matches the images";
        case TaskKind::write_flash:
            break;
    }
    return "Success: download complete";
}

}  // namespace

TaskEnding task_ending(const TaskSpec& spec, const FrontResult& result, const FailureFacts& facts,
                       const std::optional<std::string>& left_on_chip) {
    if (left_on_chip) {
        return {"orange", QString::fromStdString("Cancelled: " + *left_on_chip), std::nullopt};
    }
    const QString text = QString::fromStdString(result.text);
    const bool pair = spec.kind == TaskKind::read_id || spec.kind == TaskKind::read_reg ||
                      spec.kind == TaskKind::write_reg;
    // For the tasks whose result is true or an error text, an empty text also counts as success.
    if (result.ok || (!pair && result.text.empty())) {
        const bool shows_data = pair && !spec.result_key.isEmpty();
        return {"green", success_text(spec.kind, text),
                shows_data ? std::optional(text) : std::nullopt};
    }
    return {"red", QString::fromStdString(failure_sentence(result.text, facts)), std::nullopt};
}

QString speed_text(const TransferSpeed& speed, bool ended) {
    const QString elapsed = QString::fromStdString(clock_text(speed.elapsed_ms));
    if (speed.bytes_per_s <= 0) {
        return elapsed;
    }
    const QString rate = QString::fromStdString(rate_text(speed.bytes_per_s));
    if (ended) {
        return elapsed + " \u00b7 " + QString::fromStdString(size_text(speed.done)) + " at " + rate;
    }
    QString text = elapsed + " \u00b7 " + rate;
    if (speed.left_ms) {
        text += " \u00b7 " + QString::fromStdString(clock_text(*speed.left_ms)) + " left";
    }
    return text;
}

WorkerTask::WorkerTask(TaskSpec spec, RunConfig config, bool with_progress, QObject* parent)
    : QThread(parent),
      _spec(std::move(spec)),
      _config(std::move(config)),
      _with_progress(with_progress) {}

FrontResult WorkerTask::call_front(KorvEflashLoader& front) {
    switch (_spec.kind) {
        case TaskKind::read_id:
            return front.flash_read_id_thread(_config);
        case TaskKind::read_reg:
            return front.reg_read_thread(_config);
        case TaskKind::write_reg:
            return front.reg_write_thread(_config);
        case TaskKind::erase_flash:
            return front.flash_erase_thread(_config);
        case TaskKind::read_flash:
            return front.flash_read_thread(_config);
        case TaskKind::verify_flash:
            _config.param.switches.verify_only = true;
            break;
        case TaskKind::write_flash:
            break;
    }
    return front.flash_write_thread(_spec.write_mode, _config);
}

std::int64_t WorkerTask::elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 _start)
        .count();
}

void WorkerTask::on_event(const run_events::RunEvent& event) {
    // Runs on this thread: it only computes and emits, the bar moves on the GUI thread.
    _watch.on_event(event, elapsed_ms());
    if (std::holds_alternative<run_events::FileStarted>(event) && !_watch.current_file().empty()) {
        emit running_file(QString::fromStdString(
            std::filesystem::path(_watch.current_file()).filename().string()));
    }
    if (std::holds_alternative<run_events::BytesDone>(event)) {
        emit speed_changed(speed_text(_watch.speed(elapsed_ms()), false));
    }
    if (!_with_progress) {
        return;
    }
    if (auto value = ProgressTracker::on_event(event)) {
        emit progress_value(*value);
    }
}

// The records' name of a task that reaches the flash; nullopt for the register and ID tasks.
std::optional<std::string> recorded_operation(const TaskSpec& spec) {
    switch (spec.kind) {
        case TaskKind::erase_flash:
            return "erase";
        case TaskKind::read_flash:
            return "read";
        case TaskKind::write_flash:
            return spec.write_mode == "lock" ? "lock" : "write";
        case TaskKind::verify_flash:
            return "verify";
        default:
            return std::nullopt;
    }
}

void WorkerTask::run() {
    FrontResult result;
    _start = std::chrono::steady_clock::now();
    try {
        result = recorded_front_call(_config, recorded_operation(_spec), this,
                                     [this](KorvEflashLoader& front) { return call_front(front); });
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
        result = {false, e.what()};
    }
    emit operation_ended();
    FailureFacts facts;
    facts.chip_chosen = _config.param.chip_type;
    if (auto seen = result.facts.find(run_events::Fact::chip_type); seen != result.facts.end()) {
        facts.chip_seen = seen->second;
    }
    std::optional<std::string> left;
    if (result.outcome.result == run_events::Result::stopped &&
        korv_utils::stop_signal() == korv_utils::kUserStop) {
        left = _watch.left_on_chip();
    }
    emit speed_changed(speed_text(_watch.speed(elapsed_ms()), true));
    const TaskEnding ending = task_ending(_spec, result, facts, left);
    if (ending.data) {
        emit widget_text(*ending.data, _spec.result_key);
    }
    emit progress_value(100);
    emit progress_colour(ending.colour);
    emit progress_text(ending.bar_text);
    if (!_spec.button_text.isEmpty()) {
        emit widget_text(_spec.button_text, _spec.button_key);
        emit widget_style("color:black", _spec.button_key);
    }
    if (_spec.uncheck_button) {
        emit widget_uncheck(_spec.button_key);
    }
    emit widget_enable(_spec.button_key);
}

}  // namespace desk
