// LoomDesk end to end: the "Flash Utils" and "Flash Otp" pages drive korvsim from their buttons,
// as a user would, and show what the chip answered: the JEDEC ID, a read-back file that matches
// the simulated flash, erased ranges, status registers, an OTP region locked after programming,
// and two tasks of two pages running at once.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <mutex>

#include "app/gui/otp_page.h"
#include "app/gui/program_group.h"
#include "app/gui/utils_page.h"
#include "core/korv_log.h"
#include "support/loom_harness.h"

namespace {

using loomtest::pattern;

class DeskPages : public loomtest::LoomTest {
  protected:
    void SetUp() override {
        korv_utils::set_output_hook([this](std::string_view line) {
            std::lock_guard lock(_mutex);
            _log += std::string(line) + "\n";
        });
        svc.system = "Linux";
        svc.profile = desk::choose_display_profile("Linux", 1080);
        svc.discover = [] { return desk::ProbeLists{}; };  // the pty is never discovered
        svc.refresh_probes();
        // Every question answered Yes; a read is saved where the front would save it.
        svc.prompts.confirm = [](QWidget*, const QString&, const QString&) { return true; };
        svc.prompts.save_as = [](QWidget*, const QString& proposed) { return proposed; };
        // A read without a file writes flash.bin in the working directory.
        _old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(work_dir);
    }
    void TearDown() override {
        std::filesystem::current_path(_old_cwd);
        korv_utils::set_output_hook({});
    }

    std::string log() {
        std::lock_guard lock(_mutex);
        return _log;
    }
    // A page on the port of a chip, with the chip list entry chosen.
    template <typename Page>
    std::unique_ptr<Page> page_on(const std::string& port, const char* chip) {
        auto page = std::make_unique<Page>(svc, nullptr);
        page->base().chip->setCurrentText(chip);
        page->base().port->setCurrentText(QString::fromStdString(port));
        return page;
    }
    // Clicks and waits until the task has given the button back and its notifications are in.
    void run(QPushButton* button) {
        button->click();
        EXPECT_FALSE(button->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, 60000)) << log();
        QCoreApplication::processEvents();
    }
    static bool ended(const desk::PageBase& page, const char* colour) {
        const QProgressBar& bar = *page.base().progress;
        return bar.value() == 100 && bar.styleSheet().contains(colour);
    }
    static QString bar_text(const desk::PageBase& page) { return page.base().progress->format(); }

    desk::DeskServices svc;

  private:
    std::mutex _mutex;
    std::string _log;
    std::filesystem::path _old_cwd;
};

TEST_F(DeskPages, ReadIdShowsTheJedecId) {
    start_chip({"--chip", "kr530", "--jedec-id", "ef4017"});
    auto page = page_on<desk::PageFlashUtils>(sim->port(), "KR530/532");
    run(page->ui().read_id);
    EXPECT_TRUE(ended(*page, "green")) << log();
    EXPECT_EQ(bar_text(*page), "Success: JEDEC ID ef401700");
    // The three ID bytes and the validity byte korvsim sends after them.
    EXPECT_EQ(page->ui().id->text(), "ef401700");
    EXPECT_EQ(page->ui().read_id->text(), "Read ID");
}

// Download at an address typed without "0x", then Read Flash of that range: the file the front
// chose (flash.bin in the working directory) holds the image as the simulated flash does.
TEST_F(DeskPages, DownloadThenReadFlashBack) {
    start_chip({"--chip", "kr530"});
    const Bytes image = pattern(0x1800, 5);
    auto page = page_on<desk::PageFlashUtils>(sim->port(), "KR530/532");
    page->ui().program->addr()->setText("3000");
    page->ui().program->path()->setText(QString::fromStdString(write("app.bin", image)));
    run(page->base().download);
    ASSERT_TRUE(ended(*page, "green")) << log();
    EXPECT_FALSE(page->base().download->isChecked());
    EXPECT_EQ(flash(0x3000, image.size()), image);

    page->ui().start_addr->setText("0x3000");
    page->ui().end_addr->setText("0x47ff");
    run(page->ui().read_flash);
    ASSERT_TRUE(ended(*page, "green")) << log();
    EXPECT_EQ(page->ui().read_flash->text(), "Read Flash");
    EXPECT_EQ(read(work_dir / "flash.bin"), image);
}

struct EraseCase {
    const char* name;
    bool whole_chip;
    std::size_t erased;  // bytes from 0 that read 0xFF afterwards
};

class DeskErase : public DeskPages, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(DeskErase, RangeOrWholeChip) {
    const auto& c = GetParam();
    start_chip({"--chip", "kr530"});
    const Bytes image = pattern(0x2000, 9);
    auto page = page_on<desk::PageFlashUtils>(sim->port(), "KR530/532");
    page->ui().program->addr()->setText("0x0");
    page->ui().program->path()->setText(QString::fromStdString(write("app.bin", image)));
    run(page->base().download);
    ASSERT_EQ(flash(0, image.size()), image) << log();

    page->ui().start_addr->setText("0x0");
    page->ui().end_addr->setText("0xfff");
    page->ui().whole_chip->setChecked(c.whole_chip);
    run(page->ui().erase_flash);
    EXPECT_TRUE(ended(*page, "green")) << log();
    EXPECT_EQ(page->ui().erase_flash->text(), "Erase Flash");
    EXPECT_EQ(flash(0, c.erased), Bytes(c.erased, 0xFF));
    EXPECT_EQ(flash(c.erased, image.size() - c.erased),
              Bytes(image.begin() + static_cast<std::ptrdiff_t>(c.erased), image.end()));
}

INSTANTIATE_TEST_SUITE_P(Cases, DeskErase,
                         ::testing::Values(EraseCase{"range", false, 0x1000},
                                           EraseCase{"whole_chip", true, 0x2000}),
                         [](const auto& info) { return std::string(info.param.name); });

// One chip, one page, in this order: the write, a read of one byte, a read of four bytes
// (refused by the front after the chip was contacted).
TEST_F(DeskPages, RegisterWriteThenRead) {
    start_chip({"--chip", "kr530"});
    auto page = page_on<desk::PageFlashUtils>(sim->port(), "KR530/532");
    const auto& ui = page->ui();
    ui.command->setText("01");
    ui.length->setText("1");
    ui.value->setText("3C");
    run(ui.write_register);
    ASSERT_TRUE(ended(*page, "green")) << log();
    EXPECT_EQ(ui.write_register->text(), "Write Register");

    const struct {
        const char* length;
        const char* colour;
        const char* bar;
        const char* value;
    } reads[] = {{"1", "green", "Success: register value 3c", "3c"},
                 {"4", "red", "Register read length is too long.", "3c"}};
    for (const auto& r : reads) {
        ui.command->setText("05");
        ui.length->setText(r.length);
        run(ui.read_register);
        EXPECT_TRUE(ended(*page, r.colour)) << r.length << log();
        EXPECT_EQ(bar_text(*page).toStdString(), r.bar);
        EXPECT_EQ(ui.value->text().toStdString(), r.value);
        EXPECT_EQ(ui.read_register->text(), "Read Register");
    }
}

TEST_F(DeskPages, OtpWriteWithLockThenARefusedRewrite) {
    start_chip({"--chip", "kr530mx"});
    auto page = page_on<desk::PageFlashOtp>(sim->port(), "KR530MX");
    const auto& ui = page->ui();
    ui.by_index->click();
    ui.program->index()->setCurrentText("1");
    ui.program->lock()->setChecked(true);
    ui.program->path()->setText(QString::fromStdString(write("otp.bin", pattern(64, 3))));
    run(page->base().download);
    ASSERT_TRUE(ended(*page, "green")) << log();

    ui.program->lock()->setChecked(false);
    ui.program->path()->setText(QString::fromStdString(write("again.bin", pattern(64, 4))));
    run(page->base().download);
    EXPECT_TRUE(ended(*page, "red")) << log();
    EXPECT_FALSE(bar_text(*page).isEmpty());

    ui.index->setCurrentText("1");
    ui.length->setText("0x40");
    run(ui.read2);
    EXPECT_TRUE(ended(*page, "green")) << log();
    EXPECT_EQ(read(work_dir / "flash.bin"), pattern(64, 3));
}

// "No" to the questions before a whole-chip erase and an OTP write with Lock: the chip hears
// nothing, by its own frame log.
TEST_F(DeskPages, NoToAnIrreversibleOperationSendsNothing) {
    const auto frames = work_dir / "frames.jsonl";
    start_chip({"--chip", "kr530mx", "--log", frames.string()});
    int asked = 0;
    svc.prompts.confirm = [&](QWidget*, const QString&, const QString&) {
        ++asked;
        return false;
    };
    auto utils = page_on<desk::PageFlashUtils>(sim->port(), "KR530MX");
    utils->ui().whole_chip->setChecked(true);
    utils->ui().erase_flash->click();
    auto otp = page_on<desk::PageFlashOtp>(sim->port(), "KR530MX");
    otp->ui().program->lock()->setChecked(true);
    otp->ui().program->path()->setText(QString::fromStdString(write("otp.bin", pattern(64, 3))));
    otp->base().download->click();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(svc.operations.holder().isEmpty()) << "no task runs that could still send";
    EXPECT_EQ(read(frames).size(), 0u) << "the chip received frames";
}

// A flash read from the utilities page and an OTP erase from the OTP page, each on a chip of
// its own: while the read runs the erase is refused on its page, afterwards it runs.
TEST_F(DeskPages, TwoPagesTakeTurns) {
    start_chip({"--chip", "kr530"});
    KorvsimProcess otp_chip({"--chip", "kr532rt"});
    auto utils = page_on<desk::PageFlashUtils>(sim->port(), "KR530/532");
    auto otp = page_on<desk::PageFlashOtp>(otp_chip.port(), "KR532RT");
    utils->ui().start_addr->setText("0x0");
    utils->ui().end_addr->setText("0x3ffff");
    otp->ui().by_index->click();
    utils->ui().read_flash->click();
    otp->ui().erase2->click();
    EXPECT_EQ(utils->ui().read_flash->text(), "Reading");
    EXPECT_EQ(bar_text(*otp),
              "Another operation is running on the Flash Utils page; wait for it to end.");
    EXPECT_EQ(otp->ui().erase2->text(), "Erase Flash");
    EXPECT_TRUE(otp->ui().erase2->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return utils->ui().read_flash->isEnabled(); }, 60000))
        << log();
    QCoreApplication::processEvents();
    EXPECT_TRUE(ended(*utils, "green")) << log();
    EXPECT_EQ(read(work_dir / "flash.bin"), flash(0, 0x40000));
    run(otp->ui().erase2);
    EXPECT_TRUE(ended(*otp, "green")) << log();
    EXPECT_EQ(otp->ui().erase2->text(), "Erase Flash");
}

}  // namespace
