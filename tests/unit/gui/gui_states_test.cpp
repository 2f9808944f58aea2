// What a person sees of an operation: the failure sentence of each tool code family and of the
// causes the run learnt, a refused input that replaces the previous result on the bar, the
// inputs of a running operation locked and given back, the questions before an operation that
// cannot be taken back (No starts nothing), and Save as that never replaces a file unasked.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "app/gui/otp_page.h"
#include "app/gui/program_group.h"
#include "app/gui/run_state.h"
#include "app/gui/utils_page.h"
#include "gui_fixture.h"

namespace {

// Checks what the pages tell the user about failures, refusals and questions. A parameter table
// first maps raw error texts, with the facts a run learnt, to one sentence. The remaining tests
// share a fixture with two pages on one set of services, whose operations holder names the page
// that is running something and is empty otherwise. They click buttons with a scripted answer and
// Save as path, then look at the holder, the log, the recorded questions and the widgets.
// Operations left running at the end of a test are waited for in TearDown.
struct SentenceCase {
    const char* name;
    const char* error_text;
    // What the run found out about the chip; the same error text can give a different sentence
    // depending on it.
    desk::FailureFacts facts;
    const char* sentence;
};

class SentenceTable : public ::testing::TestWithParam<SentenceCase> {};

TEST_P(SentenceTable, OneSentencePerFailure) {
    const auto& c = GetParam();
    EXPECT_EQ(desk::failure_sentence(c.error_text, c.facts), c.sentence);
}

// Nothing is escaped, so code and message must not contain quotes or backslashes. The blank after
// the first colon is part of the form tested here; the no_port case below is written without it,
// and both must be understood.
std::string json(const char* code, const char* message) {
    return std::string("{\"ErrorCode\": \"") + code + "\", \"ErrorMsg\":\"" + message + "\"}";
}

// These are named strings with static storage because SentenceCase keeps bare pointers: c_str() of
// a temporary would dangle by the time a test reads it.
const std::string kHandshake = json("0050", "IMG LOAD HANDSHAKE FAIL");
const std::string kHelpBin = json("0003", "LOAD HELP BIN FAIL");
const std::string kOpenocd = json("0009", "CONNECT OPENOCD SERVER FAIL");
const std::string kNoConfig = json("000B", "CONFIG FILE NOT FOUND");
const std::string kEfuse = json("0020", "EFUSE READ FAIL");
const std::string kIdentify = json("0043", "FLASH IDENTIFY FAIL");
const std::string kWrite = json("0036", "FLASH WRITE FAIL");
const std::string kImage = json("0061", "IMG FILE NOT SET");
const std::string kOtpLock = json("0092", "FLASH OTP LOCK FAIL");
const std::string kRetry = json("FFFF", "BURN RETRY FAIL");
const desk::FailureFacts kNone{};
// The chosen chip comes first, then the one found on the port, as the wrong_chip sentence shows.
const desk::FailureFacts kWrongChip{"kr530", std::string("kr420")};
const desk::FailureFacts kRightChip{"kr530", std::string("kr530")};

// The text in brackets is the tool's message in lower case. Code 0003 appears twice: a found chip
// that differs from the chosen one gives the "Wrong chip" sentence, a matching one the general
// loader sentence. FFFF also appears twice, with different messages and different sentences, so
// the code alone does not settle the wording. Texts that are not JSON lose repeated "Error: "
// prefixes and gain a capital and a period.
INSTANTIATE_TEST_SUITE_P(
    Cases, SentenceTable,
    ::testing::Values(
        SentenceCase{"handshake", kHandshake.c_str(), kNone,
                     "The chip did not answer (img load handshake fail): check the port, the "
                     "cable and that the chip is in its boot mode."},
        SentenceCase{"loader_not_started", kHelpBin.c_str(), kRightChip,
                     "The flash loader could not be started on the chip (load help bin fail): "
                     "most likely the chosen chip type is not the chip on the port."},
        SentenceCase{"wrong_chip", kHelpBin.c_str(), kWrongChip,
                     "Wrong chip: the chip on the port is a kr420, but kr530 is chosen under "
                     "Chip."},
        SentenceCase{"openocd", kOpenocd.c_str(), kNone,
                     "OpenOCD could not be reached (connect openocd server fail): check the "
                     "probe and its connection."},
        SentenceCase{"loader_config", kNoConfig.c_str(), kNone,
                     "The chip's loader configuration is missing (config file not found)."},
        SentenceCase{"efuse", kEfuse.c_str(), kNone,
                     "The efuses could not be read or written (efuse read fail)."},
        SentenceCase{"flash_unknown", kIdentify.c_str(), kNone,
                     "The flash on the chip was not recognised (flash identify fail)."},
        SentenceCase{"flash", kWrite.c_str(), kNone,
                     "The flash refused the operation (flash write fail)."},
        SentenceCase{"image", kImage.c_str(), kNone,
                     "The images or keys of the run are incomplete (img file not set): check "
                     "the image rows and the key settings."},
        SentenceCase{"otp_lock", kOtpLock.c_str(), kNone,
                     "The flash OTP region could not be locked (flash otp lock fail)."},
        SentenceCase{"retries", kRetry.c_str(), kNone,
                     "Programming failed after every retry (burn retry fail): the log above "
                     "says which step the chip refused."},
        SentenceCase{"otp_locked",
                     "the flash OTP region is locked: a locked region cannot be erased or "
                     "written again",
                     kNone,
                     "The flash OTP region is locked: a locked region cannot be erased or "
                     "written again."},
        SentenceCase{"no_port",
                     "{\"ErrorCode\":\"FFFF\",\"ErrorMsg\":\"KORV INTERFACE HAS NO COM PORT\"}",
                     kNone, "No port is chosen: pick the chip's serial port under Port/SN."},
        SentenceCase{"port_gone", "cannot open port /dev/ttyUSB9: No such file or directory", kNone,
                     "The port is gone or held by another program: cannot open port "
                     "/dev/ttyUSB9: No such file or directory."},
        SentenceCase{"message_once", "Error: Error: Register read length is too long", kNone,
                     "Register read length is too long."}),
    [](const auto& info) { return std::string(info.param.name); });

// The members are built in this order, before SetUp runs: the services first, because both pages
// are given them, and the image file last. The base class must therefore be able to make services
// and write files as soon as it is constructed.
class StatesTest : public GuiTest {
  protected:
    desk::DeskServices svc = services();
    desk::PageFlashUtils utils{svc};
    desk::PageFlashOtp otp{svc};
    QString image = QString::fromStdString(write_file("app.bin", "firmware"));

    void SetUp() override {
        GuiTest::SetUp();
        // The list type is spelled out because &utils and &otp are pointers to different classes,
        // from which no common element type could be deduced.
        for (desk::PageBase* page : std::initializer_list<desk::PageBase*>{&utils, &otp}) {
            page->base().port->setCurrentText("/dev/ttyGONE");
        }
    }
    void TearDown() override {
        // Some tests end while their operation is still running. Waiting for the holder to empty
        // keeps the pages and services alive until it has finished. EXPECT rather than ASSERT, so
        // that the base TearDown runs even after a timeout.
        EXPECT_TRUE(wait_for([&] { return svc.operations.holder().isEmpty(); }, 30000)) << log();
        GuiTest::TearDown();
    }
};

// The previous run's green result does not stay on the bar when the next input is refused.
TEST_F(StatesTest, RefusedInputReplacesThePreviousResult) {
    const QProgressBar& bar = *utils.base().progress;
    // The earlier success is painted on the bar by hand, which spares a real run and leaves a
    // state that the refusal has to overwrite completely: text and colour.
    utils.set_progress_value(100);
    utils.set_progress_colour("green");
    utils.set_progress_text("Success: download complete");
    // G is not a hex digit. The image path is valid, so the address is the only reason for the
    // refusal.
    utils.ui().program->addr()->setText("0x10G0");
    utils.ui().program->path()->setText(image);
    utils.base().download->click();
    EXPECT_EQ(bar.format(), "The addr is empty or incorrect.");
    EXPECT_NE(bar.styleSheet().indexOf("red"), -1);
    // The refusal comes before the page takes the operation, so there is nothing to give back.
    EXPECT_TRUE(svc.operations.holder().isEmpty());
    EXPECT_TRUE(logged("Error: The addr is empty or incorrect"));
}

// While the write runs nothing that defines it can change; afterwards every control is as
// it was (the OTP page's by-index group stays disabled in address mode).
TEST_F(StatesTest, InputsLockedWhileRunningAndGivenBack) {
    otp.ui().program->path()->setText(image);
    const auto& b = otp.base();
    // The controls whose values define the write; the same list is checked in both states, so a
    // control that is locked but never released would show up.
    const std::vector<QWidget*> defining = {b.chip,
                                            b.interface,
                                            b.port,
                                            b.uart_rate,
                                            b.refresh,
                                            otp.ui().by_index,
                                            otp.ui().start_addr,
                                            otp.ui().program->path(),
                                            otp.ui().program->browse(),
                                            otp.ui().program->lock()};
    b.download->click();
    // The holder is set within the click itself, before any waiting. If the write had not started,
    // the checks for disabled controls would mean nothing, hence ASSERT.
    ASSERT_EQ(svc.operations.holder(), "Flash Otp");
    for (QWidget* w : defining) {
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
    }
    EXPECT_TRUE(b.clear->isEnabled());
    // Cancel goes the opposite way to the inputs: it is usable during the run and disabled once
    // the run is over.
    EXPECT_TRUE(b.cancel->isEnabled());
    ASSERT_TRUE(wait_for([&] { return b.download->isEnabled(); }, 30000)) << log();
    EXPECT_FALSE(b.cancel->isEnabled());
    for (QWidget* w : defining) {
        EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
    }
    // Unlocking must bring back the earlier state rather than enable everything: read2 was
    // disabled by the address mode before the run and has to stay so.
    EXPECT_FALSE(otp.ui().read2->isEnabled());
}

// "No" to the question of an operation that cannot be undone starts nothing.
TEST_F(StatesTest, NoToAnIrreversibleOperationStartsNothing) {
    // The reply the fixture gives to each question until it is changed below.
    answer = false;
    utils.ui().whole_chip->setChecked(true);
    utils.ui().erase_flash->click();
    otp.ui().program->path()->setText(image);
    // Lock is what makes this write irreversible; the same page asks about it in the second
    // question.
    otp.ui().program->lock()->setChecked(true);
    otp.base().download->click();
    // Fatal on a mismatch, since both entries are indexed next. The order follows the clicks:
    // erase first, then the OTP write.
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_TRUE(questions[0].contains("whole flash")) << questions[0].toStdString();
    EXPECT_TRUE(questions[1].contains("lock the OTP region")) << questions[1].toStdString();
    for (const QString& q : questions) {
        EXPECT_TRUE(q.contains("cannot be undone"));
    }
    EXPECT_TRUE(svc.operations.holder().isEmpty());
    EXPECT_TRUE(utils.ui().erase_flash->isEnabled());
    // A click toggles a checkable button, so the refusal has to take the checked state back.
    EXPECT_FALSE(otp.base().download->isChecked());
    EXPECT_FALSE(logged("Start programming"));

    // The same click now starts the erase, which shows that the answer was what held it back. The
    // run is left for TearDown to wait for.
    answer = true;
    utils.ui().erase_flash->click();
    EXPECT_EQ(svc.operations.holder(), "Flash Utils");
}

// An erase of a range asks nothing; a write without Lock neither.
TEST_F(StatesTest, ReversibleOperationsAskNothing) {
    // The whole_chip box is not touched here, so this is the erase of a range.
    utils.ui().erase_flash->click();
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(svc.operations.holder(), "Flash Utils");
}

// Save as proposes flash.bin; an existing file is replaced only after a Yes.
TEST_F(StatesTest, SaveAsNeverReplacesAFileUnasked) {
    const std::string kept = write_file("kept.bin", "previous data");
    // The path the Save as dialog hands back; the answer of No then applies to the question about
    // replacing it.
    save_as = QString::fromStdString(kept);
    answer = false;
    utils.ui().read_flash->click();
    ASSERT_EQ(proposals.size(), 1u);
    EXPECT_TRUE(proposals[0].endsWith("/flash.bin")) << proposals[0].toStdString();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].contains("kept.bin"));
    EXPECT_TRUE(svc.operations.holder().isEmpty());
    // The old content proves that the file was not opened for writing before the question was
    // answered.
    EXPECT_EQ(read_file(kept), "previous data");
    EXPECT_EQ(utils.ui().read_flash->text(), "Read Flash");

    save_as = QString::fromStdString((dir / "new.bin").string());
    otp.ui().read1->click();
    // The count is still the one from the first read. The answer is also still No, so a question
    // here would have stopped this read from starting.
    EXPECT_EQ(questions.size(), 1u) << "a new file needs no question";
    EXPECT_EQ(svc.operations.holder(), "Flash Otp");
}

}  // namespace
