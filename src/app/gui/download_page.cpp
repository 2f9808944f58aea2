// The download page's widgets and their small slots.
#include "app/gui/download_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/cmd/flash_config_file.h"
#include "app/gui/add_image_window.h"
#include "app/gui/file_choice.h"
#include "app/gui/gui_thread.h"
#include "app/gui/image_input.h"
#include "core/config.h"
#include "core/korv_log.h"
#include "core/korv_paths.h"

namespace desk {

// Builds the page as two columns over a progress row and connects its widgets to the slots that
// keep them consistent. The pointers in _d are null until the builders have run, so the builders
// come before the connections and before any apply_ call that reads them. Images arrive by two
// paths: a configuration file, browsed or dropped, goes through choose_config_file and replaces
// the rows, while a single image goes through the Add Image window and returns through add_image
// as one more row. The apply_ slots read the current state of their controls instead of a signal
// argument, so they can be called directly as well.
PageDownload::PageDownload(DeskServices& services, const QString& window_sheet, QWidget* parent)
    : PageBase(services, "Flash Download", true, parent) {
    // _cfg is filled before load_settings runs, so it already holds defaults if no configuration
    // file is ever read.
    set_cfg_defaults(_cfg);
    auto* grid = new QGridLayout(this);
    grid->addWidget(basic_column(), 0, 0);
    auto* right = new QWidget(this);
    // The builders append through column->layout(), so this layout must be installed on the
    // right-hand widget before the first of them is called.
    auto* column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    build_firmware_group(right);
    build_efuse_group(right);
    build_encrypt_group(right);
    grid->addWidget(right, 0, 1);
    grid->setColumnStretch(1, 1);
    grid->addWidget(progress_row(), 1, 0, 1, 2);
    register_defining({_d.firmware_group, _d.efuse_group, _d.encrypt_group});
    connect(base().chip, &QComboBox::currentTextChanged, this, &PageDownload::apply_chip);
    connect(base().save_config, &QPushButton::clicked, this, &PageDownload::save_config);
    connect(base().download, &QPushButton::clicked, this, &PageDownload::download);
    connect(base().verify, &QPushButton::clicked, this, &PageDownload::verify);
    // The connection above reports later changes only, so the chip selected at this moment needs a
    // direct call to show or hide the encryption group.
    apply_chip();
    load_settings();
    apply_interface();
    // The window has no parent, so Qt does not delete it with the page and the destructor has to.
    // The Add button was connected earlier, but its lambda reads _child at the click, when the
    // constructor has long set it.
    _child = new ChildWindow(services.profile, window_sheet);
    connect(_child, &ChildWindow::image_confirmed, this, &PageDownload::add_image);
    // Widgets refuse drops by default; without this neither of the two drag handlers below would
    // be called.
    setAcceptDrops(true);
}

namespace {

// The local files of a drag; empty when it carries anything else.
QStringList dropped_files(const QMimeData* mime) {
    QStringList files;
    for (const QUrl& url : mime->urls()) {
        // One entry that is not a local file rejects the whole drag: two files and a web address
        // together give an empty list, not two files. A drag without URLs skips the loop and gives
        // an empty list too.
        if (!url.isLocalFile()) {
            return {};
        }
        files << url.toLocalFile();
    }
    return files;
}

}  // namespace

void PageDownload::dragEnterEvent(QDragEnterEvent* event) {
    // Not while a download runs: its rows are locked.
    if (_d.firmware_group->isEnabled() && !dropped_files(event->mimeData()).isEmpty()) {
        // Qt sends the drop event only to a widget that accepted the drag, so an unaccepted drag
        // ends here.
        event->acceptProposedAction();
    }
}

void PageDownload::dropEvent(QDropEvent* event) {
    require_gui_thread();
    const QStringList files = dropped_files(event->mimeData());
    // Checked again because the group can become disabled between the drag entering the page and
    // the mouse button being released.
    if (!_d.firmware_group->isEnabled() || files.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    // Only the first file of a drop is used; the list is known to be non-empty here. The suffix is
    // the part after the last dot, so "board.v2.ini" counts as "ini".
    const QString& file = files.front();
    if (QFileInfo(file).suffix() == "ini") {
        choose_config_file(file);
    } else {
        _child->propose(file, this);
    }
}

PageDownload::~PageDownload() {
    delete _child;  // a top-level window of its own, not a child widget of the page
}

void PageDownload::build_firmware_group(QWidget* column) {
    // Created without a parent on purpose: setWidget below hands the group to the scroll area,
    // which then owns it.
    auto* group = new QGroupBox("Firmware Options");
    _d.firmware_group = group;
    auto* layout = new QVBoxLayout(group);
    auto* first = new QHBoxLayout;
    _d.config_path = new QLineEdit(group);
    _d.browse_config = new QPushButton("Browse", group);
    _d.add = new QPushButton("Add", group);
    _d.add->setStyleSheet("color:blue");
    first->addWidget(new QLabel("config file", group));
    first->addWidget(_d.config_path, 1);
    first->addWidget(_d.browse_config);
    first->addWidget(_d.add);
    layout->addLayout(first);
    _d.rows = new ImageRows(group);
    layout->addWidget(_d.rows);
    // The stretch takes the spare height, so a few rows stay packed at the top instead of
    // spreading over the group.
    layout->addStretch(1);
    auto* scroll = new QScrollArea(column);
    // Lets the group follow the width of the scroll area and grow as rows are added; otherwise it
    // would keep its own size.
    scroll->setWidgetResizable(true);
    // Four rows in sight; more scroll. Low enough that with the encryption group shown the page
    // still leaves the log its lines on a laptop screen.
    scroll->setMinimumHeight(140);
    scroll->setWidget(group);
    column->layout()->addWidget(scroll);
    connect(_d.browse_config, &QPushButton::clicked, this, &PageDownload::browse_config);
    connect(_d.add, &QPushButton::clicked, this, [this] { _child->show_over(this); });
}

void PageDownload::build_efuse_group(QWidget* column) {
    _d.efuse_group = new QGroupBox("Efuse Options", column);
    auto* line = new QHBoxLayout(_d.efuse_group);
    _d.efuse = new QCheckBox("Enable", _d.efuse_group);
    _d.efuse_path = new QLineEdit(_d.efuse_group);
    _d.efuse_browse = new QPushButton("Browse", _d.efuse_group);
    line->addWidget(_d.efuse);
    line->addWidget(_d.efuse_path, 1);
    line->addWidget(_d.efuse_browse);
    column->layout()->addWidget(_d.efuse_group);
    connect(_d.efuse, &QCheckBox::toggled, this, &PageDownload::apply_efuse);
    connect(_d.efuse_browse, &QPushButton::clicked, this, [this] {
        // Read at the click, so the dialog starts beside the file named in the field at that time.
        // An empty or stale path does not exist and falls back to the application directory.
        const QFileInfo current(_d.efuse_path->text());
        browse_into(this, _d.efuse_path, "*.bin",
                    current.exists() ? current.absolutePath() : app_dir());
    });
    // A new check box is unchecked and emits no toggled signal, so this call puts the path field
    // and its button into the matching disabled state.
    apply_efuse();
}

void PageDownload::build_encrypt_group(QWidget* column) {
    _d.encrypt_group = new QGroupBox("Encrypt Options", column);
    auto* grid = new QGridLayout(_d.encrypt_group);
    _d.aes = new QCheckBox("aes-encrypt", _d.encrypt_group);
    _d.aes_key = new QLineEdit(_d.encrypt_group);
    _d.aes_iv = new QLineEdit(_d.encrypt_group);
    _d.sign = new QCheckBox("ecc-signature", _d.encrypt_group);
    _d.public_key = new QLineEdit(_d.encrypt_group);
    _d.private_key = new QLineEdit(_d.encrypt_group);
    _d.public_browse = new QPushButton("Browse", _d.encrypt_group);
    _d.private_browse = new QPushButton("Browse", _d.encrypt_group);
    grid->addWidget(_d.aes, 0, 0);
    grid->addWidget(new QLabel("key (16 bytes)", _d.encrypt_group), 0, 1);
    grid->addWidget(_d.aes_key, 0, 2);
    grid->addWidget(new QLabel("iv (16 bytes)", _d.encrypt_group), 0, 3);
    grid->addWidget(_d.aes_iv, 0, 4, 1, 2);
    grid->addWidget(_d.sign, 1, 0);
    grid->addWidget(new QLabel("public key", _d.encrypt_group), 1, 1);
    grid->addWidget(_d.public_key, 1, 2);
    grid->addWidget(_d.public_browse, 1, 3);
    grid->addWidget(new QLabel("private key", _d.encrypt_group), 2, 1);
    grid->addWidget(_d.private_key, 2, 2);
    grid->addWidget(_d.private_browse, 2, 3);
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(4, 1);
    column->layout()->addWidget(_d.encrypt_group);
    // The lambdas capture this string by value because they run long after this function has
    // returned.
    const QString pem = QString::fromStdString((korv_utils::app_path() / "utils/pem").string());
    connect(_d.public_browse, &QPushButton::clicked, this,
            [this, pem] { browse_into(this, _d.public_key, "*.pem", pem); });
    connect(_d.private_browse, &QPushButton::clicked, this,
            [this, pem] { browse_into(this, _d.private_key, "*.pem", pem); });
    connect(_d.aes, &QCheckBox::toggled, this, &PageDownload::apply_encrypt);
    connect(_d.sign, &QCheckBox::toggled, this, &PageDownload::apply_encrypt);
    apply_encrypt();
}

void PageDownload::browse_config() {
    const QFileInfo current(_d.config_path->text());
    const QString start = current.exists() ? current.absolutePath() : app_dir();
    const QString file =
        QFileDialog::getOpenFileName(this, "Choose Config File", start, "Config File (*.ini)");
    if (!file.isEmpty()) {
        choose_config_file(file);
    }
}

void PageDownload::choose_config_file(const QString& path) {
    require_gui_thread();
    // Loading appends rows, so the old ones go first or two configurations would mix. The result
    // of the load is not used here: when it fails, the previous rows are already gone and the
    // field shows the new path.
    _d.rows->clear_rows();
    _d.config_path->setText(path);
    load_config_file(path);
}

void PageDownload::apply_chip() {
    require_gui_thread();
    const auto& hidden = config::list_chip_no_encrypt();
    const std::string chip = base().chip->currentText().toStdString();
    // The chip is looked up by its exact list text, and a match hides the group. Hiding changes
    // neither the check boxes nor the fields, so they reappear as they were when another chip is
    // chosen.
    _d.encrypt_group->setVisible(std::find(hidden.begin(), hidden.end(), chip) == hidden.end());
}

void PageDownload::apply_efuse() {
    require_gui_thread();
    _d.efuse_path->setEnabled(_d.efuse->isChecked());
    _d.efuse_browse->setEnabled(_d.efuse->isChecked());
}

// Both check boxes lead here, and each call sets both halves of the group from their present
// state, so the order of toggles does not matter. Disabled fields keep their text.
void PageDownload::apply_encrypt() {
    require_gui_thread();
    _d.aes_key->setEnabled(_d.aes->isChecked());
    _d.aes_iv->setEnabled(_d.aes->isChecked());
    // The casts give the braced list one element type; a mix of line edits and buttons would not
    // compile in this loop.
    for (QWidget* w :
         {static_cast<QWidget*>(_d.public_key), static_cast<QWidget*>(_d.private_key),
          static_cast<QWidget*>(_d.public_browse), static_cast<QWidget*>(_d.private_browse)}) {
        w->setEnabled(_d.sign->isChecked());
    }
}

void PageDownload::add_image(const QString& name, const QString& address, const QString& file) {
    require_gui_thread();
    // Names must stay unique among the rows because Save Config uses the name as the section
    // heading; two rows called "fw" would write two [fw] sections.
    if (_d.rows->has(name.toStdString())) {
        korv_utils::printf("Error: The image name can not be the same");
        return;
    }
    // The address is brought to one spelling here: "2000", "0x2000" and "0X2000" are all stored as
    // "0x2000". The final true marks the name blue as a typed row.
    _d.rows->add_row({name.toStdString(), file.toStdString(), row_address(address.toStdString())},
                     true);
}

}  // namespace desk
