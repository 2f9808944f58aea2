// LoomDesk end to end: the main window's download page loads the kr530 blinky project, a port
// is typed into "Port/SN" as a user would, and Download programs korvsim. The bar moves while
// the images are written and ends green at 100 %; a chip that refuses every write, or a port
// that is gone, ends red with a sentence that says why and gives the Download button back.
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <algorithm>

#include "app/cmd/main_class.h"
#include "app/gui/download_page.h"
#include "desk_e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

const fs::path kProject = fs::path(LOOM_SOURCE_DIR) / "examples/kr530_blinky";

struct DownloadCase {
    const char* name;
    std::vector<std::string> korvsim_args;
    bool port_gone;
    bool succeeds;
};

class DeskDownload : public DeskE2eTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DeskDownload, FromTheDownloadButton) {
    const auto& c = GetParam();
    std::vector<std::string> args = {"--chip", "kr530"};
    args.insert(args.end(), c.korvsim_args.begin(), c.korvsim_args.end());
    start_chip(args);
    desk::MainWindow window(services(), sink);
    window.show();
    desk::PageDownload& page = *window.download_page();
    page.base().chip->setCurrentText("KR530/532");
    page.base().port->setCurrentText(
        QString::fromStdString(c.port_gone ? work_dir.string() + "/gone" : sim->port()));
    page.choose_config_file(QString::fromStdString((kProject / "flash_prog.ini").string()));
    ASSERT_EQ(page.ui().rows->count(), 3);

    std::vector<int> values;
    QObject::connect(page.base().progress, &QProgressBar::valueChanged,
                     [&](int value) { values.push_back(value); });
    QPushButton& download = *page.base().download;
    download.click();
    EXPECT_FALSE(download.isEnabled());
    EXPECT_TRUE(download.isChecked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return download.isEnabled(); }, 120000));
    QCoreApplication::processEvents();

    const QProgressBar& bar = *page.base().progress;
    EXPECT_FALSE(download.isChecked());
    EXPECT_EQ(bar.value(), 100);
    if (c.succeeds) {
        EXPECT_NE(bar.styleSheet().indexOf("green"), -1);
        EXPECT_EQ(bar.format(), "Success: download complete");
        EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](int v) {
            return v > 0 && v < 100;
        })) << "the bar moves while the images are written";
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        const auto table = kProject / "partition.bin";
        const std::pair<const char*, fs::path> images[] = {
            {"BOOT", kProject / "boot/boot2.bin"}, {"APP", kProject / "app/blinky_v1.2.bin"}};
        for (const auto& [name, file] : images) {
            const auto addr = MainClass::get_addr_from_partition_by_name(name, table, 0);
            ASSERT_TRUE(addr) << name;
            const Bytes want = read(file);
            EXPECT_EQ(flash(std::stoul(*addr, nullptr, 16), want.size()), want) << name;
        }
        const Bytes pt = read(table);
        EXPECT_EQ(flash(0xE000, pt.size()), pt);
    } else {
        EXPECT_NE(bar.styleSheet().indexOf("red"), -1);
        // A port that never opened is named with its reason, a chip's refusal by its code's
        // words (the log keeps the code).
        const std::string text = c.port_gone ? "cannot open port " + work_dir.string() +
                                                   "/gone: No such file or directory"
                                             : "(flash write fail)";
        EXPECT_TRUE(bar.format().contains(QString::fromStdString(text)))
            << bar.format().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeskDownload,
                         ::testing::Values(DownloadCase{"programs_the_chip", {}, false, true},
                                           DownloadCase{"chip_refuses_writes",
                                                        {"--fault", "refuse:flash_write:50:0006"},
                                                        false,
                                                        false},
                                           DownloadCase{"port_gone", {}, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
