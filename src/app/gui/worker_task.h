// Worker tasks: every operation a page starts runs on a thread of its own, created per click,
// which calls one operation of the operation front and reaches the page only through queued
// notifications. The page connects them all before it starts the thread.
#pragma once

#include <QString>
#include <QThread>
#include <chrono>
#include <functional>
#include <optional>

#include "app/cmd/korv_eflash_loader.h"
#include "app/gui/run_state.h"
#include "app/gui/run_watch.h"
#include "app/run_config.h"

namespace desk {

// verify_flash: the write's operation with verify_only set (compares, writes nothing).
enum class TaskKind {
    read_id,
    read_reg,
    write_reg,
    erase_flash,
    read_flash,
    write_flash,
    verify_flash
};

// How a task presents its outcome and which button it gives back afterwards.
struct TaskSpec {
    TaskKind kind = TaskKind::write_flash;
    QString button_key;   // the task's button, disabled while it runs
    QString button_text;  // its text afterwards; empty: the text is left alone
    QString result_key;   // the field that receives the data of a successful read
    bool uncheck_button = false;
    std::string write_mode = "multiple";  // write flash: "multiple" or "single"
};

// The task table: ThreadReadID, ThreadReadReg, ThreadWriteReg, ThreadEraseFlash,
// ThreadReadFlash and ThreadWriteFlash. `button_key` names the button for the tasks that take a
// given one (read register, erase, read flash, write flash).
TaskSpec task_spec(TaskKind kind, const QString& button_key = {});

// What the bar says while the task runs, e.g. "Downloading".
QString running_label(TaskKind kind);

// The end of a task on the progress bar (always value 100).
struct TaskEnding {
    QString colour;               // "green" or "red"
    QString bar_text;             // one sentence a person reads
    std::optional<QString> data;  // for the result field, on success
};
// For the tasks whose result is true or an error text, an empty text also counts as success. A
// failure is told as one sentence (the log keeps the front's exact text).
// A run the user cancelled ends orange with what it left on the chip (`left_on_chip`).
TaskEnding task_ending(const TaskSpec& spec, const FrontResult& result,
                       const FailureFacts& facts = {},
                       const std::optional<std::string>& left_on_chip = std::nullopt);

// The speed beside the bar: "0:03 · 45.2 KiB/s · 0:05 left" while bytes move, and at the end
// "0:07 · 1.0 MiB at 146.3 KiB/s" (the elapsed time alone for a run that moved none).
QString speed_text(const TransferSpeed& speed, bool ended);

class WorkerTask : public QThread, private run_events::RunObserver {
    Q_OBJECT

  public:
    // `with_progress`: the run's events move the bar (ProgressTracker); false for tasks that
    // show no progress.
    WorkerTask(TaskSpec spec, RunConfig config, bool with_progress, QObject* parent = nullptr);

    const TaskSpec& spec() const { return _spec; }

  signals:
    // The operation is over and its outcome taken; emitted before the notifications of its end.
    void operation_ended();
    void progress_value(int value);
    void progress_colour(const QString& colour);
    void progress_text(const QString& text);
    void widget_text(const QString& text, const QString& key);
    void widget_style(const QString& style, const QString& key);
    void widget_enable(const QString& key);
    void widget_uncheck(const QString& key);
    // The file the run works on (its name), and the speed beside the bar.
    void running_file(const QString& file);
    void speed_changed(const QString& text);

  protected:
    void run() override;

  private:
    FrontResult call_front(KorvEflashLoader& front);
    void on_event(const run_events::RunEvent& event) override;

    TaskSpec _spec;
    RunConfig _config;
    bool _with_progress = false;
    RunWatch _watch;  // touched on the task's thread only
    std::chrono::steady_clock::time_point _start;
    std::int64_t elapsed_ms() const;
};

}  // namespace desk
