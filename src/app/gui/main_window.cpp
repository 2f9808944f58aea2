// The main window.
#include "app/gui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDockWidget>
#include <QKeySequence>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/gui/download_page.h"
#include "app/gui/log_sink.h"
#include "app/gui/log_view.h"
#include "app/gui/otp_page.h"
#include "app/gui/utils_page.h"
#include "app/gui/widget_style.h"
#include "app/gui/window_state.h"
#include "core/config.h"
#include "core/korv_paths.h"
#include "link/cli_inf_uart.h"

namespace desk {

namespace {

// Enough of the log to follow a run without scrolling, on every screen.
constexpr int kLogLines = 8;
// How often the serial ports are listed again, so that a USB adapter plugged in appears.
constexpr int kPortPollMs = 1500;

// Assembles the window around one set of shared services: the constructor adds the console and the
// log clearing to them, then hands them to each page it puts in a tab. The log dock is built
// before the sink is attached, and the saved geometry and tab are restored once all tabs exist.
// Afterwards a timer passes changes of the serial ports to the pages, and the shortcuts act on
// whichever page is current. Closing writes the state that the next start reads, and destruction
// removes the pages before the console.
QString tab_label(const PageBase& page) {
    return "   " + page.title() + "   ";
}

}  // namespace

MainWindow::MainWindow(DeskServices services, RedirectText& sink, QWidget* parent)
    : QMainWindow(parent),
      _console(std::make_unique<CliInfUart>()),
      _services(std::move(services)) {
    setWindowIcon(logo_icon());
    fill_background(*this);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    // The central widget must already have its layout here, because build_menus hangs the menu bar
    // on it.
    build_menus(central);
    build_log_dock();
    _log->attach(sink);
    // Set before the first page is constructed, so that every page is handed services that already
    // hold the console and the clearing of the log.
    _services.console = _console.get();
    _services.clear_log = [this] { _log->clear(); };
    setWindowTitle(QString::fromStdString(config::title() + " " + config::version()));
    _tabs = new QTabWidget(central);
    _tabs->setTabShape(QTabWidget::Triangular);
    _download = new PageDownload(_services, window_sheet(), _tabs);
    _tabs->addTab(_download, tab_label(*_download));
    _utils = new PageFlashUtils(_services, _tabs);
    _tabs->addTab(_utils, tab_label(*_utils));
    if (!config::ENABLE_ZENTROP) {
        _otp = new PageFlashOtp(_services, _tabs);
        _tabs->addTab(_otp, tab_label(*_otp));
    }
    layout->addWidget(_tabs);
    setCentralWidget(central);
    const WindowSize size = main_window_size(_services.system, _services.profile.screen_height);
    resize(size.width, size.height);
    setStyleSheet(window_sheet());
    _log->setStyleSheet(log_sheet());
    _log->keep_lines(kLogLines);
    statusBar()->setSizeGripEnabled(false);
    build_shortcuts();
    // Runs after resize and after the tabs are added, so that a saved geometry replaces the
    // default size and a saved tab can be found.
    restore_state();
    auto* ports = new QTimer(this);
    connect(ports, &QTimer::timeout, this, &MainWindow::follow_serial_ports);
    ports->start(kPortPollMs);
}

// The holder is tested first, so while an operation runs the ports are not even listed. The pages
// are refilled only when the services' call returns true.
void MainWindow::follow_serial_ports() {
    // Not while an operation runs: its port is in use and the page's list is locked.
    if (!_services.operations.holder().isEmpty() || !_services.follow_serial_ports()) {
        return;
    }
    for (int i = 0; i < _tabs->count(); ++i) {
        if (auto* page = qobject_cast<PageBase*>(_tabs->widget(i))) {
            page->follow_ports();
        }
    }
}

PageBase* MainWindow::current_page() const {
    return qobject_cast<PageBase*>(_tabs->currentWidget());
}

void MainWindow::build_shortcuts() {
    // Window-wide keys that act on the page shown; a disabled button ignores them.
    const std::pair<QKeySequence, QPushButton * BaseWidgets::*> keys[] = {
        {QKeySequence("Ctrl+D"), &BaseWidgets::download},
        {QKeySequence(Qt::Key_Escape), &BaseWidgets::cancel},
        {QKeySequence(Qt::Key_F5), &BaseWidgets::refresh}};
    for (const auto& [sequence, member] : keys) {
        auto* action = new QAction(this);
        action->setShortcut(sequence);
        action->setShortcutContext(Qt::WindowShortcut);
        // The init-capture copies the pointer to member out of the loop's binding, so it is still
        // valid when the key is pressed. The page is looked up at that moment, which lets one
        // action serve all tabs.
        connect(action, &QAction::triggered, this, [this, member = member] {
            QPushButton* button = current_page()->base().*member;
            if (button->isEnabled() && button->isVisible()) {
                button->click();
            }
        });
        addAction(action);
    }
}

// Without a saved state the default size and the first tab stay. The tab is matched by its title
// and not by its index, so a saved title that has no tab in this edition leaves the selection as
// it is.
void MainWindow::restore_state() {
    const auto state = read_window_state(window_state_path());
    if (!state) {
        return;
    }
    restoreGeometry(state->geometry);
    for (int i = 0; i < _tabs->count(); ++i) {
        if (auto* page = qobject_cast<PageBase*>(_tabs->widget(i));
            page && page->title() == state->tab) {
            _tabs->setCurrentIndex(i);
        }
    }
}

// The title written here is the text that restore_state compares with each page's title.
void MainWindow::closeEvent(QCloseEvent* event) {
    write_window_state(window_state_path(), {saveGeometry(), current_page()->title()});
    QMainWindow::closeEvent(event);
}

// Members are destroyed before the base class deletes the child widgets. Without the explicit
// delete, _console would be gone while the pages, whose timers ask it whether it is open, still
// exist.
MainWindow::~MainWindow() {
    // The pages wait for their tasks first; the console closes with its port afterwards.
    delete takeCentralWidget();
}

QString MainWindow::window_sheet() const {
    const DisplayProfile& p = _services.profile;
    return QString::fromStdString(
        window_style_sheet(installed_family(p.window_family).toStdString(), p.window_px));
}

QString MainWindow::log_sheet() const {
    const DisplayProfile& p = _services.profile;
    return QString::fromStdString(log_style_sheet(installed_family(p.log_family).toStdString(),
                                                  p.log_px, p.log_white_background));
}

void MainWindow::build_menus(QWidget* central) {
    auto* bar = new QMenuBar(central);
    // The bar belongs to the central widget's layout, so it sits above the tabs inside that widget
    // and not in the main window's own menu area.
    central->layout()->setMenuBar(bar);
    QMenu* file = bar->addMenu("&File");
    QAction* open = file->addAction("&Open Tool Folder", this, &MainWindow::open_tool_folder);
    open->setShortcut(QKeySequence::Open);
    open->setStatusTip("Open the folder");
    file->addSeparator();
    QAction* exit = file->addAction("&Exit", this, &QWidget::close);
    exit->setShortcut(QKeySequence("Ctrl+Q"));
    exit->setStatusTip("Exit the application");
    QMenu* help = bar->addMenu("&Help");
    help->addAction("&About Tool", this, &MainWindow::show_about)
        ->setStatusTip("Show the application's about box");
    help->addAction("&User Guide", this, &MainWindow::open_user_guide)
        ->setStatusTip("Show the application's user guide");
}

void MainWindow::build_log_dock() {
    auto* dock = new QDockWidget(QString(), this);
    // The closable feature is left out, so the user can move or float the log but has no button to
    // close it.
    dock->setFeatures(QDockWidget::DockWidgetFloatable | QDockWidget::DockWidgetMovable);
    dock->setStyleSheet(
        QString("font-family: \"%1\"; border: 10px solid %2;")
            .arg(installed_family("Consolas"), QString::fromStdString(config::back_color())));
    _log = new LogView(dock);
    dock->setWidget(_log);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
}

void MainWindow::open_tool_folder() {
    // The directory is one argument of the program, never a command line for a shell, so a
    // name with blanks or special characters arrives unchanged.
    const QString dir = QString::fromStdString(korv_utils::app_path().string());
    if (_services.system == "Darwin") {
        QProcess::startDetached("open", {dir});
    } else if (_services.system == "Linux") {
        QProcess::startDetached("nautilus", {dir});
    } else {
        QDesktopServices::openUrl(QUrl::fromLocalFile(dir));
    }
}

void MainWindow::show_about() {
    QMessageBox::about(this, "About Tool", QString::fromStdString(config::about_tool()));
}

void MainWindow::open_user_guide() {
    const auto guide = korv_utils::install_path() / "docs" / "LoomDesk_User_Guide.pdf";
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(guide.string())));
}

}  // namespace desk
