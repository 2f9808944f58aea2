// The "Flash Otp" page without a chip: the mode choice on the widgets and in the run
// configuration, the input checks of the download, and cfg3.toml across a restart.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/gui/otp_page.h"
#include "app/gui/program_group.h"
#include "core/config.h"
#include "gui_fixture.h"

namespace {

class OtpPageTest : public GuiTest {
  protected:
    std::unique_ptr<desk::PageFlashOtp> make_page() {
        auto page = std::make_unique<desk::PageFlashOtp>(svc, nullptr);
        // A widget reports isVisible() as false until its window is shown, so without this the
        // visibility checks below would say nothing about the page's own choices.
        page->show();
        return page;
    }
    desk::DeskServices svc = services();
};

struct ModeCase {
    const char* name;
    bool by_index;
    const char* mode;
};

// OtpPageTest already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would add a second Test base.
class OtpMode : public OtpPageTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(OtpMode, ReachesTheWidgetsAndTheRunConfiguration) {
    const auto& c = GetParam();
    auto page = make_page();
    const auto& ui = page->ui();
    // The two index fields get different values, so a mix-up between otpindex1 and otpindex2 in
    // the run configuration cannot pass unnoticed.
    ui.index->setCurrentText("1");
    ui.program->index()->setCurrentText("2");
    (c.by_index ? ui.by_index : ui.by_address)->click();

    // The mode splits the read and erase buttons into two sets: read1 and erase1 work by address,
    // read2 by index. The set not in use is also painted grey, and the program group shows only
    // the matching input.
    EXPECT_EQ(ui.read1->isEnabled(), !c.by_index);
    EXPECT_EQ(ui.erase1->isEnabled(), !c.by_index);
    EXPECT_EQ(ui.read2->isEnabled(), c.by_index);
    EXPECT_EQ(ui.read1->styleSheet(), c.by_index ? "color:grey" : "color:black");
    EXPECT_EQ(ui.erase2->styleSheet(), c.by_index ? "color:black" : "color:grey");
    EXPECT_EQ(ui.program->addr()->isVisible(), !c.by_index);
    EXPECT_EQ(ui.program->index()->isVisible(), c.by_index);

    const RunConfig config = page->get_value();
    ASSERT_TRUE(config.flash);
    EXPECT_EQ(config.flash->mode, c.mode);
    // Both indexes are handed over in either mode; it is the mode field that tells them apart.
    EXPECT_EQ(config.flash->otpindex1, "1");
    EXPECT_EQ(config.flash->otpindex2, "2");
    EXPECT_TRUE(config.flash->flash_otp);
    EXPECT_FALSE(config.flash->whole_chip);
}

// The generator turns each case's name into the test's suffix, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, OtpMode,
                         ::testing::Values(ModeCase{"by_address", false, "address"},
                                           ModeCase{"by_index", true, "index"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    const char* addr;
    bool image_exists;
    const char* refusal;
};

class OtpDownload : public OtpPageTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(OtpDownload, RefusedInputsStartNothing) {
    const auto& c = GetParam();
    auto page = make_page();
    page->ui().program->addr()->setText(c.addr);
    // Without an image the path field stays as the new page set it up.
    if (c.image_exists) {
        page->ui().program->path()->setText(QString::fromStdString(write_file("otp.bin", "x")));
    }
    page->base().download->click();
    // No event loop runs after the click, so the refusal must be logged by the time click()
    // returns. The button must also come back unchecked and enabled, ready for another try.
    EXPECT_TRUE(logged(c.refusal)) << log();
    EXPECT_FALSE(page->base().download->isChecked());
    EXPECT_TRUE(page->base().download->isEnabled());
    EXPECT_FALSE(logged("Start programming"));
}

// Each case has a single wrong input: the first pairs a valid address with no image, the second an
// existing image with "0xZZ".
INSTANTIATE_TEST_SUITE_P(Cases, OtpDownload,
                         ::testing::Values(RefusalCase{"empty_path", "0x0", false,
                                                       "Error: The image file does not exist"},
                                           RefusalCase{"not_hex", "0xZZ", true,
                                                       "Error: The address is empty or incorrect"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OtpPageTest, SettingsSurviveARestartButNotTheReadEraseFields) {
    const auto image = write_file("otp.bin", "1");
    {
        // The inner scope destroys the first page before the second is built, which stands for the
        // restart.
        auto page = make_page();
        const auto& ui = page->ui();
        page->base().chip->setCurrentText("KR532RT");
        ui.by_index->click();
        ui.program->lock()->setChecked(true);
        ui.program->index()->setCurrentText("2");
        ui.program->addr()->setText("0x40");
        ui.program->path()->setText(QString::fromStdString(image));
        // These four read and erase inputs get values other than their defaults, so one restored
        // by mistake would show: length goes from "0x100" back to "0x0" and index from "1" to "0",
        // while the program group's own index keeps "2".
        ui.start_addr->setText("0x0");
        ui.end_addr->setText("0xff");
        ui.length->setText("0x100");
        ui.index->setCurrentText("1");
        // This collects the widgets' values, so it has to follow the last change; the returned
        // configuration is not needed here.
        page->get_value();
    }
    auto page = make_page();
    const auto& ui = page->ui();
    EXPECT_EQ(page->base().chip->currentText(), "KR532RT");
    EXPECT_TRUE(ui.by_index->isChecked());
    // Restoring the mode must also switch the buttons, not just check the radio button.
    EXPECT_TRUE(ui.read2->isEnabled());
    EXPECT_FALSE(ui.read1->isEnabled());
    EXPECT_TRUE(ui.program->lock()->isChecked());
    EXPECT_EQ(ui.program->index()->currentText(), "2");
    EXPECT_EQ(ui.program->addr()->text(), "0x40");
    EXPECT_EQ(ui.program->path()->text().toStdString(), image);
    EXPECT_EQ(ui.length->text(), "0x0");
    EXPECT_EQ(ui.index->currentText(), "0");
    EXPECT_TRUE(ui.start_addr->text().isEmpty());
    EXPECT_TRUE(ui.end_addr->text().isEmpty());
}

TEST_F(OtpPageTest, OffersTheOtpChipsAndKeepsTheFirstForAnotherSavedChip) {
    // The file has to exist before the page is built. Its chip, "KR310/314", is not in this page's
    // list, so the first entry, KR530MX, stays selected and reaches the configuration in lower
    // case.
    write_file("cfg3.toml",
               "[param]\ninterface_type = \"Uart\"\ncomport_uart = \"\"\nchip = \"KR310/314\"\n"
               "speed_uart = \"2000000\"\nspeed_jlink = \"1000\"\n");
    auto page = make_page();
    QStringList chips;
    for (int i = 0; i < page->base().chip->count(); ++i) {
        chips << page->base().chip->itemText(i);
    }
    EXPECT_EQ(chips, QStringList({"KR530MX", "KR532RT"}));
    EXPECT_EQ(page->base().chip->currentText(), "KR530MX");
    EXPECT_EQ(page->get_value().param.chip_type, "kr530mx");
    EXPECT_FALSE(page->base().open_uart->isVisible());
    EXPECT_FALSE(page->base().save_config->isVisible());
}

}  // namespace
