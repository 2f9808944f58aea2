// PageBase: what the three pages share: chip, interface, port and rate choice in the group
// "Basic Options", the page buttons, the progress bar, the shared serial console's button, and
// the start of worker tasks whose notifications it applies to its widgets.
#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <vector>

#include "app/gui/probe_lists.h"
#include "app/gui/worker_task.h"
#include "app/run_config.h"

class QComboBox;
class QLabel;
class QGridLayout;
class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace desk {

class ProgramGroup;
class SavedSettings;

struct BaseWidgets {
    QComboBox* chip = nullptr;
    QComboBox* interface = nullptr;
    QComboBox* port = nullptr;  // editable: a port discovery does not list can be typed
    QLineEdit* uart_rate = nullptr;
    QLineEdit* jlink_rate = nullptr;
    QPushButton* refresh = nullptr;
    QPushButton* clear = nullptr;
    QPushButton* open_uart = nullptr;    // toggle; shown on the download page only
    QPushButton* save_config = nullptr;  // shown on the download page only
    QPushButton* download = nullptr;     // toggle
    QPushButton* verify = nullptr;       // compare the flash with the images; download page only
    QPushButton* cancel = nullptr;       // enabled while an operation of the page runs
    QProgressBar* progress = nullptr;
    QLabel* speed = nullptr;  // beside the bar: elapsed time, throughput, time left, totals
};

class PageBase : public QWidget {
    Q_OBJECT

  public:
    // `title` names the page (its tab); `download_page` shows "Open Uart" and "Save Config".
    PageBase(DeskServices& services, const QString& title, bool download_page,
             QWidget* parent = nullptr);
    // Waits for the page's running tasks: their threads must not outlive the page.
    ~PageBase() override;

    const BaseWidgets& base() const { return _w; }
    const QString& title() const { return _title; }
    // The chip catalogue's names of the interface entries on this platform.
    static QStringList interface_names(const std::string& system);

  public slots:
    void refresh();
    // The probe lists changed under the page (an adapter came or went): the port list follows,
    // unless an operation holds the port.
    void follow_ports();
    void clear();
    void open_uart(bool on);
    void apply_interface();
    // The 200 ms timer: the button follows the console's state.
    void sync_console_button();
    void set_progress_value(int value);
    void set_progress_colour(const QString& colour);
    void set_progress_text(const QString& text);
    // The file the running operation works on, shown before its percentage.
    void set_running_file(const QString& file);
    void set_speed_text(const QString& text);
    // Asks the running operation to stop at its next safe point (Cancel, Esc).
    void cancel();
    // The idle bar: grey, empty, "Ready".
    void reset_progress();
    // An operation that was not started: the bar shows why in red (one sentence, without the
    // log's "Error: " prefix); the log keeps its own line.
    void show_refusal(const QString& text);
    void set_widget_text(const QString& text, const QString& key);
    void set_widget_style(const QString& style, const QString& key);
    void enable_widget(const QString& key);
    void uncheck_widget(const QString& key);

  protected:
    // The left column: "Basic Options" and the buttons below it.
    QWidget* basic_column() const { return _column; }
    // The progress bar with the speed beside it, at the bottom of the page.
    QWidget* progress_row() const { return _progress_row; }
    // Widgets that task notifications may name.
    void register_widget(const QString& key, QWidget* widget);
    // Widgets that define an operation (its inputs, rows, Browse buttons): locked while an
    // operation of this page runs and given back as they were when it ends.
    void register_defining(std::initializer_list<QWidget*> widgets);
    // Whether an operation may start: false, with the refusal on the bar and in the log, while
    // an operation of any page runs. Asked before anything of the operation is done.
    bool operation_may_start();
    // Starts a task: takes the operation slot until the task's end, connects all notifications
    // (queued), disables its button, starts it. Only after operation_may_start said yes.
    void start_task(const TaskSpec& spec, RunConfig config, bool with_progress);
    // An operation button of the utilities and OTP pages: the button shows its running text
    // until the task gives it back, and the bar starts empty.
    // A non-empty `question` is asked first (Yes/No, "No" the default); No starts nothing.
    void start_operation(const QString& running_text, const TaskSpec& spec, RunConfig config,
                         const QString& question = {});
    // The bar of a task that has just started: what it does, then its percentage.
    void show_running(TaskKind kind);
    // The single-image write of the utilities and OTP pages after the program group's input
    // checks: "Download" disabled and on until the task's end, the bar empty and then following
    // the write. A refused input leaves "Download" off and nothing started.
    void start_single_download(RunConfig config, const ProgramGroup& program,
                               const char* bad_address, const QString& question = {});
    // Asks the user the question of an operation that cannot be taken back; true for Yes.
    bool confirmed(const QString& question);
    // The height of one row of fields in an operation group.
    static constexpr int kRowPitch = 32;
    // A group of operation buttons of the utilities and OTP pages: at least `min_width` wide,
    // at most 220 high.
    static QGroupBox* operation_group(const char* title, QWidget* parent, int min_width);
    // One row of such a group: the label, the field and, unless null, the button.
    static void add_operation_row(QGridLayout* grid, int row, const char* label, QWidget* field,
                                  QPushButton* button);
    // Replaces the "Chip" entries; the first one is selected.
    void set_chip_list(const std::vector<std::string>& names);
    // Group `param` from the basic options: the chip's name and type from the catalogue,
    // "manual" chip choice, no pre-program.
    RunParam base_param() const;
    // Interface, port, chip and both rates from saved settings; throws KorvError at the first
    // missing key, leaving the values set before it.
    void load_base_settings(const SavedSettings& saved);
    DeskServices& services() { return _services; }
    // A read of the utilities and OTP pages: the user chooses where it is saved ("flash.bin" in
    // the working directory, as the operation front names it, unless they say otherwise), then
    // the read of `make_config`'s configuration starts. Cancelling the choice starts nothing.
    void start_read(const QString& button_key, const std::function<RunConfig()>& make_config);

  private:
    void build_basic_options();
    void build_buttons(bool download_page);
    void build_progress_bar();
    void fill_ports();
    QString bar_style(const QString& colour) const;
    void lock_defining();
    void unlock_defining();

    DeskServices& _services;
    QString _title;
    BaseWidgets _w;
    QWidget* _column = nullptr;
    QWidget* _progress_row = nullptr;
    QGroupBox* _basic = nullptr;
    QMap<QString, QWidget*> _keyed;
    QMap<QString, QString> _port_by_interface;  // the port last typed or chosen, per interface
    QTimer* _console_timer = nullptr;
    QString _message;  // replaces the percentage on the bar while set
    QString _running;  // what the running operation does, shown before its percentage
    QString _file;     // the file it works on
    std::vector<QPointer<QWidget>> _defining;
    std::vector<std::pair<QPointer<QWidget>, bool>> _locked;  // widget, enabled before the lock
    std::vector<QPointer<WorkerTask>> _tasks;
};

}  // namespace desk
