// The "Flash Utils" page without a chip: the two input checks of a single-image download, the
// run configuration every operation gets, and cfg2.toml across a restart.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "app/gui/program_group.h"
#include "app/gui/utils_page.h"
#include "core/config.h"
#include "gui_fixture.h"

namespace {

// Exercises the Flash Utils page through its widgets, without a chip. Each test builds a page on
// the fixture's services, fills in fields, and then either clicks Download or asks for the run
// configuration. The download table separates inputs refused on the spot from writes that start
// and fail later. Two tests concern cfg2.toml, which a page loads while it is being constructed,
// so the file has to be in place before make_page. The last one checks which buttons a shown page
// offers.
class UtilsPageTest : public GuiTest {
  protected:
    // Returns an owning pointer so that a test can destroy a page and build a second one on the
    // same services, as the restart test does.
    std::unique_ptr<desk::PageFlashUtils> make_page() {
        return std::make_unique<desk::PageFlashUtils>(svc, nullptr);
    }
    desk::DeskServices svc = services();
};

struct DownloadCase {
    const char* name;
    const char* addr;
    bool image_exists;
    const char* refusal;  // nullptr: the write starts
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one from GuiTest.
class UtilsDownload : public UtilsPageTest, public ::testing::WithParamInterface<DownloadCase> {};

// A started write has no chip here and ends red; what matters is whether it started.
TEST_P(UtilsDownload, ChecksTheImageAndTheAddressFirst) {
    const auto& c = GetParam();
    auto page = make_page();
    const auto& program = *page->ui().program;
    program.addr()->setText(c.addr);
    program.path()->setText(QString::fromStdString(
        c.image_exists ? write_file("app.bin", "firmware") : (dir / "none.bin").string()));
    page->base().port->setCurrentText("/dev/ttyGONE");
    QPushButton& download = *page->base().download;
    download.click();
    // A refusal is complete when click() returns, so these checks need no waiting. The button is
    // back up, although the click had toggled it.
    if (c.refusal != nullptr) {
        EXPECT_TRUE(logged(c.refusal)) << log();
        EXPECT_FALSE(download.isChecked());
        EXPECT_TRUE(download.isEnabled());
        EXPECT_FALSE(logged("Start programming"));
        return;
    }
    // Checked straight after the click, while the run is still going: the button stays down and
    // disabled until the run ends.
    EXPECT_TRUE(download.isChecked());
    EXPECT_FALSE(download.isEnabled());
    ASSERT_TRUE(wait_for([&] { return download.isEnabled(); }, 30000)) << log();
    EXPECT_TRUE(logged("Start programming")) << log();
    EXPECT_FALSE(download.isChecked());
    // A failed run also fills the bar to 100, so the value says that the run is over and not that
    // it succeeded.
    EXPECT_EQ(page->base().progress->value(), 100);
}

// Blanks around the address and a missing 0x prefix are accepted. An address that is not hex and
// an empty one share a message. The no_image case has a valid address, so that the image check
// alone can refuse it.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtilsDownload,
    ::testing::Values(
        DownloadCase{"prefixed", "0x1000", true, nullptr},
        DownloadCase{"unprefixed_with_blanks", " 1000 ", true, nullptr},
        DownloadCase{"not_hex", "0x10G0", true, "Error: The addr is empty or incorrect"},
        DownloadCase{"empty_addr", "", true, "Error: The addr is empty or incorrect"},
        DownloadCase{"no_image", "0x1000", false, "Error: The image file does not exist"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UtilsPageTest, RunConfigurationOfEveryOperation) {
    auto page = make_page();
    page->base().chip->setCurrentText("KR420/424/426");
    page->ui().command->setText("05");
    page->ui().length->setText("1");
    page->ui().start_addr->setText("0x0");
    page->ui().end_addr->setText("0xfff");
    page->ui().whole_chip->setChecked(true);
    page->ui().program->addr()->setText("  0x2000 ");
    // The configuration is not a plain copy of the widgets: "KR420/424/426" becomes "kr420" and "
    // 0x2000 " loses its blanks. The end address is still carried when the whole chip is chosen.
    const RunConfig config = page->get_value();
    EXPECT_EQ(config.param.chip_type, "kr420");
    EXPECT_EQ(config.param.chip_detect, "manual");
    EXPECT_EQ(config.param.pre_program, "");
    // Fatal when empty, as the optional is dereferenced below.
    ASSERT_TRUE(config.flash);
    EXPECT_EQ(config.flash->cmd, "05");
    EXPECT_EQ(config.flash->len, "1");
    EXPECT_EQ(config.flash->end_addr, "0xfff");
    EXPECT_TRUE(config.flash->whole_chip);
    EXPECT_FALSE(config.flash->flash_otp);
    EXPECT_EQ(config.flash->mode, "address");
    EXPECT_EQ(config.flash->addr, "0x2000");
    EXPECT_FALSE(config.check_box.efuse);
    EXPECT_TRUE(config.files.empty());
}

TEST_F(UtilsPageTest, SettingsSurviveARestartButNotTheOperationFields) {
    const auto image = write_file("fw/app.bin", "1");
    {
        auto page = make_page();
        page->base().chip->setCurrentText("KR530/532");
        // A port that was typed in rather than picked from the list; it must come back as well.
        page->base().port->setCurrentText("/dev/ttyTYPED");
        page->base().uart_rate->setText("921600");
        page->base().jlink_rate->setText("4000");
        page->ui().command->setText("05");
        page->ui().length->setText("1");
        page->ui().value->setText("02");
        page->ui().start_addr->setText("0x0");
        page->ui().end_addr->setText("0x100");
        page->ui().whole_chip->setChecked(true);
        page->ui().program->addr()->setText("0x3000");
        page->ui().program->path()->setText(QString::fromStdString(image));
        // The returned configuration is dropped. What counts is what the page has saved by the end
        // of this block, where it is destroyed: cfg2.toml must exist then.
        page->get_value();
    }
    ASSERT_TRUE(std::filesystem::exists(dir / "cfg2.toml"));
    auto page = make_page();
    EXPECT_EQ(page->base().chip->currentText(), "KR530/532");
    EXPECT_EQ(page->base().port->currentText(), "/dev/ttyTYPED");
    EXPECT_EQ(page->base().uart_rate->text(), "921600");
    EXPECT_EQ(page->base().jlink_rate->text(), "4000");
    EXPECT_EQ(page->ui().program->addr()->text(), "0x3000");
    EXPECT_EQ(page->ui().program->path()->text().toStdString(), image);
    // These fields belong to a single operation. They start empty again, so an old command or
    // range is not run by accident after a restart.
    for (const QLineEdit* field : {page->ui().command, page->ui().length, page->ui().value,
                                   page->ui().start_addr, page->ui().end_addr}) {
        EXPECT_TRUE(field->text().isEmpty());
    }
    EXPECT_FALSE(page->ui().whole_chip->isChecked());
}

TEST_F(UtilsPageTest, ABrokenSettingsFileIsLoggedAndKeepsTheValuesBeforeIt) {
    // The file stops before speed_uart. Interface and chip stand ahead of the gap and are taken
    // over, while the program address, which would come later, keeps its default of 0x0.
    write_file("cfg2.toml",
               "[param]\ninterface_type = \"JLink\"\ncomport_uart = \"\"\nchip = \"KR530/532\"\n");
    auto page = make_page();
    EXPECT_TRUE(logged("Error: cfg2.toml has no usable param.speed_uart")) << log();
    EXPECT_EQ(page->base().interface->currentText(), "JLink");
    EXPECT_EQ(page->base().chip->currentText(), "KR530/532");
    EXPECT_EQ(page->ui().program->addr()->text(), "0x0");
}

TEST_F(UtilsPageTest, OnlyRefreshClearAndDownloadAreShown) {
    auto page = make_page();
    // isVisible() is false for children of a window that is not shown. Without this call the two
    // checks for hidden buttons would pass whatever the page did.
    page->show();
    EXPECT_FALSE(page->base().open_uart->isVisible());
    EXPECT_FALSE(page->base().save_config->isVisible());
    EXPECT_TRUE(page->base().download->isVisible());
    EXPECT_EQ(page->base().chip->count(), static_cast<int>(config::list_chip_gui().size()));
}

}  // namespace
