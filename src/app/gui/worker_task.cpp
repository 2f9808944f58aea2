// The task table and the worker thread body.
#include "app/gui/worker_task.h"

#include "app/gui/progress_tracker.h"
#include "app/gui/recorded_run.h"
#include "core/korv_log.h"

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
        case TaskKind::write_flash:
            break;
    }
    TaskSpec write{TaskKind::write_flash, button_key, {}, {}};
    write.uncheck_button = true;
    return write;
}

TaskEnding task_ending(const TaskSpec& spec, const FrontResult& result) {
    const QString text = QString::fromStdString(result.text);
    switch (spec.kind) {
        case TaskKind::read_id:
        case TaskKind::read_reg:
        case TaskKind::write_reg:
            if (result.ok) {
                return {"green", QString("Success"),
                        spec.result_key.isEmpty() ? std::nullopt : std::optional(text)};
            }
            return {"red", "Error: " + text, std::nullopt};
        case TaskKind::erase_flash:
        case TaskKind::read_flash:
            if (result.ok || result.text.empty()) {
                return {"green", QString("Success"), std::nullopt};
            }
            return {"red", "Error: " + text, std::nullopt};
        case TaskKind::write_flash:
            break;
    }
    if (result.ok || result.text.empty()) {
        return {"green", std::nullopt, std::nullopt};
    }
    return {"red", text, std::nullopt};
}

WorkerTask::WorkerTask(TaskSpec spec, RunConfig config, std::shared_ptr<ProgressTracker> tracker,
                       QObject* parent)
    : QThread(parent),
      _spec(std::move(spec)),
      _config(std::move(config)),
      _tracker(std::move(tracker)) {}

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
        case TaskKind::write_flash:
            break;
    }
    return front.flash_write_thread(_spec.write_mode, _config);
}

void WorkerTask::on_event(const run_events::RunEvent& event) {
    // Runs on this thread: it only computes and emits, the bar moves on the GUI thread.
    if (auto value = _tracker->on_event(event)) {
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
        default:
            return std::nullopt;
    }
}

void WorkerTask::run() {
    FrontResult result;
    try {
        result = recorded_front_call(_config, recorded_operation(_spec), _tracker ? this : nullptr,
                                     [this](KorvEflashLoader& front) { return call_front(front); });
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
        result = {false, e.what()};
    }
    emit operation_ended();
    const TaskEnding ending = task_ending(_spec, result);
    if (ending.data) {
        emit widget_text(*ending.data, _spec.result_key);
    }
    emit progress_value(100);
    emit progress_colour(ending.colour);
    if (ending.bar_text) {
        emit progress_text(*ending.bar_text);
    }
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
