// The page base: basic options, buttons, progress bar, serial console and task start.
#include "app/gui/page_base.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/gui/download_settings.h"
#include "app/gui/gui_thread.h"
#include "app/gui/program_group.h"
#include "app/gui/run_state.h"
#include "app/gui/user_prompts.h"
#include "app/gui/widget_style.h"
#include "core/config.h"
#include "core/korv_log.h"
#include "core/run_stop.h"
#include "link/cli_inf_uart.h"
#include "link/interface_kind.h"

namespace desk {

// Provides what the pages share: the column of basic options and buttons, the progress bar, and
// the start and end of worker tasks. A start goes through operation_may_start, an optional
// confirmation and start_task, which takes the shared operation slot, locks the inputs and
// launches the thread. The task reports back through queued signals, addressing widgets by the
// keys given to register_widget, and its operation_ended signal frees the slot and unlocks the
// inputs. A derived page adds its own widgets with register_widget and register_defining, and all
// widget access stays on the GUI thread.
PageBase::PageBase(DeskServices& services, const QString& title, bool download_page,
                   QWidget* parent)
    : QWidget(parent), _services(services), _title(title) {
    // The window style sheet above the page decides its palette, so the page's own sheet
    // paints the background colour (on the page alone, not its fields).
    setObjectName("page");
    // A subclass of QWidget does not paint a style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QString("#page { background-color: %1; }")
                      .arg(QString::fromStdString(config::back_color())));
    _column = new QWidget(this);
    auto* column = new QVBoxLayout(_column);
    column->setContentsMargins(0, 0, 0, 0);
    build_basic_options();
    column->addWidget(_basic);
    build_buttons(download_page);
    column->addStretch(1);
    build_progress_bar();
    apply_interface();
    // The console is shared, so its state can change without a click on this page's button;
    // polling every 200 ms brings the button back in line.
    _console_timer = new QTimer(this);
    connect(_console_timer, &QTimer::timeout, this, &PageBase::sync_console_button);
    _console_timer->start(200);
}

// A QThread must not be destroyed while it runs, so each task is waited for and then deleted.
// Tasks that have already finished were taken out of the list, and a null pointer is skipped.
PageBase::~PageBase() {
    for (auto& task : _tasks) {
        if (task) {
            task->wait();
            delete task.data();
        }
    }
}

// The order matters: the first entry, Uart, is what the new combo box shows until settings are
// loaded.
QStringList PageBase::interface_names(const std::string& system) {
    QStringList names;
    for (auto kind : {InterfaceKind::Uart, InterfaceKind::JLink, InterfaceKind::CKLink,
                      InterfaceKind::OpenOcd}) {
        // The CK-Link drivers exist for Windows and Linux only.
        if (kind != InterfaceKind::CKLink || system != "Darwin") {
            names.push_back(interface_title(kind));
        }
    }
    return names;
}

void PageBase::build_basic_options() {
    _basic = new QGroupBox("Basic Options", _column);
    auto* form = new QFormLayout(_basic);
    // Narrow margins: on the smallest screens the box is at most 250 pixels wide and must still
    // hold a 100-pixel label beside a 140-pixel field.
    form->setContentsMargins(2, 6, 2, 6);
    form->setHorizontalSpacing(4);
    const auto& profile = _services.profile;
    _w.chip = new QComboBox(_basic);
    for (const auto& name : config::list_chip_gui()) {
        _w.chip->addItem(QString::fromStdString(name));
    }
    _w.chip->setCurrentIndex(static_cast<int>(config::default_chip_gui_index()));
    _w.interface = new QComboBox(_basic);
    _w.interface->addItems(interface_names(_services.system));
    _w.port = new QComboBox(_basic);
    _w.port->setEditable(true);
    // Remembers the port text separately for each interface, so switching from one interface to
    // another and back brings the earlier port back. It fires on changes made by code too, which
    // is why fill_ports blocks the signals.
    connect(_w.port, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        _port_by_interface[_w.interface->currentText()] = text;
    });
    _w.uart_rate = new QLineEdit("2000000", _basic);
    _w.jlink_rate = new QLineEdit("1000", _basic);
    const std::pair<const char*, QWidget*> rows[] = {{"Chip", _w.chip},
                                                     {"Interface", _w.interface},
                                                     {"Port/SN", _w.port},
                                                     {"Uart Rate", _w.uart_rate},
                                                     {"JLink Rate", _w.jlink_rate}};
    for (const auto& [text, field] : rows) {
        auto* label = new QLabel(text, _basic);
        label->setMinimumSize(100, 30);
        label->setFont(to_qfont(profile.small));
        field->setMinimumSize(140, 30);
        form->addRow(label, field);
    }
    // The chip row is hidden in this edition, so the first chip is fixed as the selection that
    // base_param reads.
    if (config::ENABLE_ZENTROP) {
        _w.chip->setCurrentIndex(0);
        form->setRowVisible(_w.chip, false);
    }
    // Its rows' own height: a taller box would leave an empty band under the last field.
    const QSize most = profile.band == SizeBand::large    ? QSize(450, 500)
                       : profile.band == SizeBand::medium ? QSize(350, 400)
                                                          : QSize(250, 300);
    _basic->setMaximumSize(most);
    // Connected after the interface names are added, so filling the box does not start a probe
    // search while the page is half built. On a change the ports are refilled first, then the rate
    // rows are adapted.
    connect(_w.interface, &QComboBox::currentTextChanged, this, [this] {
        refresh();
        apply_interface();
    });
}

void PageBase::build_buttons(bool download_page) {
    // Two buttons a row: the column stays 250 pixels wide and, on a laptop screen, short enough
    // to leave the log its lines.
    auto* buttons = new QWidget(_column);
    auto* grid = new QGridLayout(buttons);
    grid->setContentsMargins(0, 0, 0, 0);
    int slot = 0;
    auto make = [&](const char* text, bool toggle, const char* tip) {
        auto* button = new QPushButton(text, buttons);
        button->setCheckable(toggle);
        button->setMinimumSize(122, 32);
        button->setStatusTip(tip);
        return button;
    };
    auto place = [&](QPushButton* button) {
        // Slots fill the grid row by row: slot 2 lands in row 1, column 0 and slot 3 in row 1,
        // column 1. A button that is not placed uses up no slot, so no gap appears.
        grid->addWidget(button, slot / 2, slot % 2);
        ++slot;
    };
    _w.refresh = make("Refresh", false, "Look for serial ports and probes again (F5)");
    _w.clear = make("Clear", false, "Empty the log and the progress bar");
    _w.open_uart = make("Open Uart", true, "Open or close the serial console on the port");
    _w.save_config = make("Save Config", false, "Write the image rows to the config file");
    _w.download = make("Download", true, "Write to the chip (Ctrl+D)");
    _w.verify = make("Verify", false, "Compare the flash with the images; nothing is written");
    _w.cancel = make("Cancel", false, "Stop the running operation at its next safe point (Esc)");
    // Cancel is usable only between start_task and the end of the operation.
    _w.cancel->setEnabled(false);
    place(_w.refresh);
    place(_w.clear);
    if (download_page) {
        place(_w.open_uart);
        place(_w.save_config);
    }
    place(_w.download);
    if (download_page) {
        place(_w.verify);
    }
    place(_w.cancel);
    // These three buttons are created on every page and merely hidden where they don't belong, so
    // code such as sync_console_button can use their pointers without a check.
    _w.open_uart->setVisible(download_page);
    _w.save_config->setVisible(download_page);
    _w.verify->setVisible(download_page);
    static_cast<QVBoxLayout*>(_column->layout())->addWidget(buttons);
    // Clear and Cancel are left out on purpose of this list: both must stay usable while a run has
    // the inputs locked.
    register_defining({_basic, _w.refresh, _w.open_uart, _w.save_config, _w.download, _w.verify});
    register_widget("button_download", _w.download);
    register_widget("button_verify", _w.verify);
    register_widget("button_uart", _w.open_uart);
    connect(_w.refresh, &QPushButton::clicked, this, &PageBase::refresh);
    connect(_w.clear, &QPushButton::clicked, this, &PageBase::clear);
    connect(_w.open_uart, &QPushButton::clicked, this, &PageBase::open_uart);
    connect(_w.cancel, &QPushButton::clicked, this, &PageBase::cancel);
}

void PageBase::build_progress_bar() {
    _progress_row = new QWidget(this);
    auto* row = new QHBoxLayout(_progress_row);
    row->setContentsMargins(0, 0, 0, 0);
    _w.progress = new QProgressBar(_progress_row);
    _w.speed = new QLabel(_progress_row);
    _w.speed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(_w.progress, 1);
    row->addWidget(_w.speed);
    _w.progress->setMinimumHeight(50);
    _w.progress->setRange(0, 100);
    _w.progress->setFont(to_qfont(_services.profile.large_bold));
    // Needs both the bar and the speed label, so it comes last.
    reset_progress();
}

void PageBase::register_widget(const QString& key, QWidget* widget) {
    _keyed.insert(key, widget);
}

void PageBase::register_defining(std::initializer_list<QWidget*> widgets) {
    _defining.insert(_defining.end(), widgets.begin(), widgets.end());
}

// Stores each widget's state before disabling it, so that unlock_defining can tell a widget that
// was already disabled from one disabled by the lock. Calling it twice without an unlock would
// record everything as disabled.
void PageBase::lock_defining() {
    _locked.clear();
    for (const auto& widget : _defining) {
        if (widget) {
            _locked.emplace_back(widget, widget->isEnabled());
            widget->setEnabled(false);
        }
    }
}

void PageBase::unlock_defining() {
    for (const auto& [widget, enabled] : _locked) {
        if (widget) {
            widget->setEnabled(enabled);
        }
    }
    _locked.clear();
}

void PageBase::fill_ports() {
    // The port a user typed or chose survives a refill: it is the one the next run goes to,
    // whether or not discovery lists it (a pseudo-terminal, an adapter unplugged for a moment).
    const QString interface = _w.interface->currentText();
    // Read before the list is cleared, and looked up under the interface now selected, which may
    // have just changed.
    const QString kept = _port_by_interface.value(interface);
    // Clearing and refilling change the current text. With signals on, each change would overwrite
    // the remembered port of this interface.
    _w.port->blockSignals(true);
    _w.port->clear();
    for (const auto& entry : _services.probes.for_interface(interface.toStdString())) {
        _w.port->addItem(QString::fromStdString(entry));
    }
    // The box is editable, so the text is shown even when no entry of the list matches it.
    _w.port->setCurrentText(kept);
    _w.port->blockSignals(false);
}

void PageBase::follow_ports() {
    require_gui_thread();
    // While a run has the basic options locked the port box is disabled with them, and the list
    // stays untouched.
    if (_w.port->isEnabled()) {
        fill_ports();
    }
}

void PageBase::refresh() {
    require_gui_thread();
    _services.refresh_probes();
    fill_ports();
}

// Uart shows only the Uart rate, JLink and OpenOcd share the JLink rate, and CKLink shows neither.
// Ports are filled only into an empty list, which covers the first call from the constructor;
// later changes of the interface have already gone through refresh.
void PageBase::apply_interface() {
    require_gui_thread();
    const auto kind = interface_kind_of(_w.interface->currentText().toStdString());
    auto* form = static_cast<QFormLayout*>(_basic->layout());
    form->setRowVisible(_w.uart_rate, kind == InterfaceKind::Uart);
    form->setRowVisible(_w.jlink_rate,
                        kind == InterfaceKind::JLink || kind == InterfaceKind::OpenOcd);
    if (_w.port->count() == 0) {
        fill_ports();
    }
}

void PageBase::clear() {
    require_gui_thread();
    reset_progress();
    if (_services.clear_log) {
        _services.clear_log();
    }
}

// The click has already toggled the button, so its state is set again from the real outcome: a
// failed open pops it out, a failed close leaves it pressed. A missing console can't be opened and
// counts as closed. Setting the state from code emits no clicked signal, so this does not call
// itself.
void PageBase::open_uart(bool on) {
    require_gui_thread();
    CliInfUart* console = _services.console;
    if (on) {
        const bool opened =
            console != nullptr &&
            console->open(_w.port->currentText().toStdString(), _w.uart_rate->text().toStdString());
        _w.open_uart->setChecked(opened);
        _w.open_uart->setText(opened ? "Close Uart" : "Open Uart");
        return;
    }
    const bool closed = console == nullptr || console->close();
    _w.open_uart->setChecked(!closed);
    _w.open_uart->setText(closed ? "Open Uart" : "Close Uart");
}

void PageBase::sync_console_button() {
    require_gui_thread();
    const bool open = _services.console != nullptr && _services.console->is_open();
    _w.open_uart->setText(open ? "Close Uart" : "Open Uart");
    _w.open_uart->setChecked(open);
}

void PageBase::set_progress_value(int value) {
    require_gui_thread();
    // Once a message is set it stays on the bar, and later values only move the bar until
    // reset_progress clears the message. Without one, the running text, the file and the
    // percentage are joined: "Cancelling" with no file at 40 reads "Cancelling  40%".
    if (_message.isEmpty()) {
        const QString what = _file.isEmpty() ? _running : _running + " " + _file;
        _w.progress->setFormat(what.isEmpty() ? "%p%" : what + "  %p%");
    }
    _w.progress->setValue(value);
}

void PageBase::set_progress_colour(const QString& colour) {
    require_gui_thread();
    _w.progress->setStyleSheet(bar_style(colour));
}

void PageBase::set_progress_text(const QString& text) {
    require_gui_thread();
    _message = text;
    _w.progress->setFormat(QString(text).replace("%", "%%"));
}

// Dropping _message is what lets set_progress_value write the label again in the next run.
void PageBase::reset_progress() {
    require_gui_thread();
    _message.clear();
    _running.clear();
    _file.clear();
    _w.speed->clear();
    _w.progress->setFormat("Ready");
    _w.progress->setValue(0);
    _w.progress->setStyleSheet(bar_style("default"));
}

void PageBase::set_running_file(const QString& file) {
    require_gui_thread();
    _file = file;
    // Setting the same value again rebuilds the label with the new file name.
    set_progress_value(_w.progress->value());
}

void PageBase::set_speed_text(const QString& text) {
    require_gui_thread();
    _w.speed->setText(text);
}

// This only asks for a stop; the task ends by itself, and the slot and the inputs stay taken until
// its operation_ended signal arrives. The button is disabled at once, so a second press or the
// Escape key does nothing.
void PageBase::cancel() {
    require_gui_thread();
    if (!_w.cancel->isEnabled()) {
        return;
    }
    korv_utils::request_user_stop();
    _w.cancel->setEnabled(false);
    _running = "Cancelling";
    _file.clear();
    set_progress_value(_w.progress->value());
}

void PageBase::show_refusal(const QString& text) {
    require_gui_thread();
    // The reset has to come first, since it would wipe the value, colour and text set below.
    reset_progress();
    _w.progress->setValue(100);
    set_progress_colour("red");
    set_progress_text(QString::fromStdString(failure_sentence(text.toStdString(), {})));
}

QString PageBase::bar_style(const QString& colour) const {
    // The window style sheet's font reaches every widget below the window and would beat
    // setFont; the bar's own sheet keeps the large bold font of the profile.
    const FontSpec& font = _services.profile.large_bold;
    return progress_style(colour) +
           QString(" QProgressBar { font-family: \"%1\"; font-size: %2pt; font-weight: bold; }")
               .arg(installed_family(font.family))
               .arg(font.points);
}

// An unknown key yields a null pointer, every cast then fails and nothing happens. The same holds
// for the other slots that take a key.
void PageBase::set_widget_text(const QString& text, const QString& key) {
    require_gui_thread();
    QWidget* widget = _keyed.value(key);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(text);
    }
}

void PageBase::set_widget_style(const QString& style, const QString& key) {
    require_gui_thread();
    if (QWidget* widget = _keyed.value(key)) {
        widget->setStyleSheet(style);
    }
}

void PageBase::enable_widget(const QString& key) {
    require_gui_thread();
    if (QWidget* widget = _keyed.value(key)) {
        widget->setEnabled(true);
    }
}

void PageBase::uncheck_widget(const QString& key) {
    require_gui_thread();
    if (auto* button = qobject_cast<QAbstractButton*>(_keyed.value(key))) {
        button->setChecked(false);
    }
}

// Returns true without taking the slot; start_task takes it. A refusal goes both to the progress
// bar and to the log, and names the page that holds the slot.
bool PageBase::operation_may_start() {
    require_gui_thread();
    const QString& holder = _services.operations.holder();
    if (holder.isEmpty()) {
        return true;
    }
    const QString refusal =
        "Error: another operation is running on the " + holder + " page; wait for it to end";
    show_refusal(refusal);
    korv_utils::printf(refusal.toStdString());
    return false;
}

void PageBase::start_task(const TaskSpec& spec, RunConfig config, bool with_progress) {
    require_gui_thread();
    // Callers must have asked operation_may_start before. A slot that is still taken here is a
    // programming error and ends the program, as two operations would mix their results.
    if (!_services.operations.take(_title)) {
        qFatal("LoomDesk: a task started while another operation runs");
    }
    auto* task = new WorkerTask(spec, std::move(config), with_progress);
    // The signals come from the worker thread while these slots touch widgets, so each call is
    // queued to the GUI thread. It also means that none of them runs before the code that started
    // the task has returned to the event loop.
    const auto queued = Qt::QueuedConnection;
    connect(task, &WorkerTask::progress_value, this, &PageBase::set_progress_value, queued);
    connect(task, &WorkerTask::progress_colour, this, &PageBase::set_progress_colour, queued);
    connect(task, &WorkerTask::progress_text, this, &PageBase::set_progress_text, queued);
    connect(task, &WorkerTask::widget_text, this, &PageBase::set_widget_text, queued);
    connect(task, &WorkerTask::widget_style, this, &PageBase::set_widget_style, queued);
    connect(task, &WorkerTask::widget_enable, this, &PageBase::enable_widget, queued);
    connect(task, &WorkerTask::widget_uncheck, this, &PageBase::uncheck_widget, queued);
    connect(task, &WorkerTask::running_file, this, &PageBase::set_running_file, queued);
    connect(task, &WorkerTask::speed_changed, this, &PageBase::set_speed_text, queued);
    // Queued before the button comes back: a click on it finds the slot free again.
    connect(
        task, &WorkerTask::operation_ended, this,
        [this] {
            _services.operations.release();
            _w.cancel->setEnabled(false);
            unlock_defining();
        },
        queued);
    // The entry leaves the list before the deletion is scheduled, so the destructor neither waits
    // for nor deletes this task again. If the page goes first, the connection goes with it and the
    // destructor deletes the task.
    connect(task, &QThread::finished, this, [this, task] {
        std::erase_if(_tasks, [task](const QPointer<WorkerTask>& t) { return t == task; });
        task->deleteLater();
    });
    // Disabled before lock_defining, so a registered button is recorded as disabled and
    // unlock_defining does not bring it back. It returns when the task emits widget_enable with
    // its key.
    if (QWidget* button = _keyed.value(spec.button_key)) {
        button->setEnabled(false);
    }
    _tasks.emplace_back(task);
    lock_defining();
    // A Cancel of the last run is forgotten before this one starts (one operation at a time).
    korv_utils::clear_stop();
    _w.cancel->setEnabled(true);
    // Started last: the slot, the locks and the cleared stop request must all be in place before
    // the worker runs.
    task->start();
}

bool PageBase::confirmed(const QString& question) {
    // An empty question means there is nothing to confirm and opens no dialog.
    return question.isEmpty() || _services.prompts.confirm(this, "Cannot Be Undone", question);
}

void PageBase::start_operation(const QString& running_text, const TaskSpec& spec, RunConfig config,
                               const QString& question) {
    require_gui_thread();
    // The slot is checked first, so the user is not asked to confirm something that would then be
    // refused.
    if (!operation_may_start() || !confirmed(question)) {
        return;
    }
    set_widget_text(running_text, spec.button_key);
    start_task(spec, std::move(config), false);
    // Safe to reset the bar after the start, because the task's progress signals are queued and
    // can't be delivered before this method returns.
    show_running(spec.kind);
}

void PageBase::show_running(TaskKind kind) {
    reset_progress();
    // Set after the reset, which empties _running.
    _running = running_label(kind);
    _w.progress->setFormat(_running + " ...");
}

// Download is a toggle button that the click has already pressed, so each early return must
// release it again. The checks run from cheap to intrusive: the slot, then the inputs, then the
// question to the user.
void PageBase::start_single_download(RunConfig config, const ProgramGroup& program,
                                     const char* bad_address, const QString& question) {
    require_gui_thread();
    if (!operation_may_start()) {
        _w.download->setChecked(false);
        return;
    }
    if (const auto refusal = program.check_inputs(bad_address)) {
        _w.download->setChecked(false);
        show_refusal(QString::fromStdString(*refusal));
        return;
    }
    if (!confirmed(question)) {
        _w.download->setChecked(false);
        return;
    }
    // Makes the button look pressed also when this was reached by a call and not by a click.
    _w.download->setChecked(true);
    auto spec = task_spec(TaskKind::write_flash, "button_download");
    spec.write_mode = "single";
    start_task(spec, std::move(config), true);
    show_running(TaskKind::write_flash);
}

QGroupBox* PageBase::operation_group(const char* title, QWidget* parent, int min_width) {
    auto* group = new QGroupBox(title, parent);
    group->setMinimumWidth(min_width);
    group->setMaximumHeight(220);
    return group;
}

// The grid must already belong to its group, since the label takes the grid's parent widget as its
// own. A null button leaves the third column of the row empty.
void PageBase::add_operation_row(QGridLayout* grid, int row, const char* label, QWidget* field,
                                 QPushButton* button) {
    // Every group's rows on one pitch from its top, so that groups side by side line up; the
    // space a group has left stays below its last row.
    grid->setAlignment(Qt::AlignTop);
    grid->setRowMinimumHeight(row, kRowPitch);
    grid->addWidget(new QLabel(label, grid->parentWidget()), row, 0);
    grid->addWidget(field, row, 1);
    if (button != nullptr) {
        grid->addWidget(button, row, 2);
    }
}

void PageBase::set_chip_list(const std::vector<std::string>& names) {
    _w.chip->clear();
    for (const auto& name : names) {
        _w.chip->addItem(QString::fromStdString(name));
    }
    // The index chosen for the earlier list means nothing in the new one, so the selection starts
    // at the first entry.
    _w.chip->setCurrentIndex(0);
}

// The slot is checked before the file dialog opens, and start_operation checks it once more
// afterwards. Without a chosen target nothing is collected or started.
void PageBase::start_read(const QString& button_key,
                          const std::function<RunConfig()>& make_config) {
    if (!operation_may_start()) {
        return;
    }
    const auto target =
        choose_read_target(services().prompts, this, QDir::current().absoluteFilePath("flash.bin"));
    if (!target) {
        return;
    }
    // Built only now, so a cancelled dialog does not run a make_config that saves the page. The
    // target file is added to the finished configuration afterwards.
    RunConfig config = make_config();
    config.file = target->toStdString();
    start_operation("Reading", task_spec(TaskKind::read_flash, button_key), std::move(config));
}

RunParam PageBase::base_param() const {
    RunParam param;
    param.interface_type = _w.interface->currentText().toStdString();
    param.comport_uart = _w.port->currentText().toStdString();
    param.chip = _w.chip->currentText().toStdString();
    param.chip_detect = "manual";
    param.speed_uart = _w.uart_rate->text().toStdString();
    param.speed_jlink = _w.jlink_rate->text().toStdString();
    const auto& chips = config::dict_chip_gui();
    // A chip that is not in this table keeps its listed name in param.chip, while chip_name and
    // chip_type keep their defaults.
    if (auto it = chips.find(param.chip); it != chips.end()) {
        param.chip_name = it->second.chip_name;
        param.chip_type = it->second.chip_type;
    }
    return param;
}

// The interface must come first: changing it refills the port list and shows the port remembered
// for it. The saved port set next is then stored under the right interface; in the opposite order
// it would be remembered under the previous one and replaced on the page.
void PageBase::load_base_settings(const SavedSettings& saved) {
    _w.interface->setCurrentText(QString::fromStdString(saved.text("param", "interface_type")));
    _w.port->setCurrentText(QString::fromStdString(saved.text("param", "comport_uart")));
    // The chip box is not editable, so a saved name that is not in its list leaves the current
    // selection unchanged.
    _w.chip->setCurrentText(QString::fromStdString(saved.text("param", "chip")));
    _w.uart_rate->setText(QString::fromStdString(saved.text("param", "speed_uart")));
    _w.jlink_rate->setText(QString::fromStdString(saved.text("param", "speed_jlink")));
}

}  // namespace desk
