// PageBase: what the three pages share: chip, interface, port and rate choice in the group
// "Basic Options", the page buttons, the progress bar, the shared serial console's button, and
// the start of worker tasks whose notifications it applies to its widgets.
#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/gui/probe_lists.h"
#include "app/gui/worker_task.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace desk {

class ProgressTracker;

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
    QProgressBar* progress = nullptr;
};

class PageBase : public QWidget {
    Q_OBJECT

  public:
    // `download_page` shows "Open Uart" and "Save Config".
    PageBase(DeskServices& services, bool download_page, QWidget* parent = nullptr);
    // Waits for the page's running tasks: their threads must not outlive the page.
    ~PageBase() override;

    const BaseWidgets& base() const { return _w; }
    // The chip catalogue's names of the interface entries on this platform.
    static QStringList interface_names(const std::string& system);

  public slots:
    void refresh();
    void clear();
    void open_uart(bool on);
    void apply_interface();
    // The 200 ms timer: the button follows the console's state.
    void sync_console_button();
    void set_progress_value(int value);
    void set_progress_colour(const QString& colour);
    void set_progress_text(const QString& text);
    void reset_progress();
    void set_widget_text(const QString& text, const QString& key);
    void set_widget_style(const QString& style, const QString& key);
    void enable_widget(const QString& key);
    void uncheck_widget(const QString& key);

  protected:
    // The left column: "Basic Options" and the buttons below it.
    QWidget* basic_column() const { return _column; }
    // Widgets that task notifications may name.
    void register_widget(const QString& key, QWidget* widget);
    // Starts a task: connects all notifications (queued), disables its button, starts it.
    void start_task(const TaskSpec& spec, RunConfig config, bool with_progress);
    DeskServices& services() { return _services; }

    std::shared_ptr<ProgressTracker> _tracker;

  private:
    void build_basic_options();
    void build_buttons(bool download_page);
    void build_progress_bar();
    void fill_ports();
    QString bar_style(const QString& colour) const;

    DeskServices& _services;
    BaseWidgets _w;
    QWidget* _column = nullptr;
    QGroupBox* _basic = nullptr;
    QMap<QString, QWidget*> _keyed;
    QTimer* _console_timer = nullptr;
    QString _message;  // replaces the percentage on the bar while set
    std::vector<QPointer<WorkerTask>> _tasks;
};

}  // namespace desk
