// The bar's percentage from the run events, the task table's presentation of outcomes,
// and the bar and buttons a finished task leaves behind.
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>

#include "app/gui/download_page.h"
#include "app/gui/progress_tracker.h"
#include "app/gui/worker_task.h"
#include "app/records/records_db.h"
#include "app/records/trace_queries.h"
#include "gui_fixture.h"

namespace {

using namespace run_events;

// Checks how run events and task results turn into what the user sees. Two parameter tables feed
// plain functions: one sends event lists through the progress tracker and compares the emitted
// percentages, the other turns a task kind and a result into colour, bar text and data. A plain
// test then covers the button settings of the task table. The last test drives a whole page
// through a failing download, waits for the button to come back, and reads the run back from the
// records database.
struct ProgressCase {
    const char* name;
    std::vector<RunEvent> events;
    std::vector<int> emitted;
};

class ProgressTable : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressTable, PercentOfAllImages) {
    // The tracker is const, and the expected values follow from the done and total counts that an
    // event itself carries, not from a sum kept between events.
    const desk::ProgressTracker tracker;
    std::vector<int> emitted;
    for (const auto& event : GetParam().events) {
        // An event without a percentage adds nothing to the list, so the final comparison checks
        // the number and order of the values as well as the values.
        if (auto value = tracker.on_event(event)) {
            emitted.push_back(*value);
        }
    }
    EXPECT_EQ(emitted, GetParam().emitted);
}

// The total of 400 spans both images, so finishing the first one does not reach 100. 50 of 400 is
// 12.5 and must come out as 12: the fraction is dropped. A total of zero yields no value, as there
// is nothing to divide by.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressTable,
    ::testing::Values(
        // Images of 100 and 300 bytes: half of the first, a third of the second, all.
        ProgressCase{"over_all_images",
                     {FileStarted{"a.bin", 0, 100}, BytesDone{Phase::write, 50, 400}, FileEnded{},
                      BytesDone{Phase::write, 200, 400}, BytesDone{Phase::write, 400, 400}},
                     {12, 50, 100}},
        ProgressCase{"efuse_write", {BytesDone{Phase::efuse, 1, 1}}, {100}},
        ProgressCase{"verify_only", {BytesDone{Phase::verify, 100, 400}}, {25}},
        ProgressCase{"other_events_ignored",
                     {PhaseStarted{Phase::handshake}, BytesDone{Phase::read, 3, 7},
                      BytesDone{Phase::loader_load, 1, 2}, FactLearned{Fact::chip_id, "c8"}},
                     {}},
        ProgressCase{"zero_total", {BytesDone{Phase::write, 0, 0}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct EndingCase {
    desk::TaskKind kind;
    FrontResult result;
    const char* colour;
    const char* bar_text;
    const char* data;  // nullptr: no result field text
};

class EndingTable : public ::testing::TestWithParam<EndingCase> {};

TEST_P(EndingTable, SuccessAndFailurePresentation) {
    const auto& c = GetParam();
    const auto ending = desk::task_ending(desk::task_spec(c.kind, "button"), c.result);
    EXPECT_EQ(ending.colour, c.colour);
    EXPECT_EQ(ending.bar_text, c.bar_text);
    EXPECT_EQ(ending.data.has_value(), c.data != nullptr);
    // EXPECT_EQ above lets the test go on after a mismatch, so both sides are tested again before
    // either is dereferenced.
    if (ending.data && c.data) {
        EXPECT_EQ(*ending.data, c.data);
    }
}

using desk::TaskKind;
// The flag alone does not decide the colour: erase_flash with false and an empty text ends green,
// while false with a text ends red. A plain error text is capitalised and closed with a period,
// "bad" becoming "Bad.", and a JSON error becomes a sentence with its message in lower case.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndingTable,
    ::testing::Values(
        EndingCase{
            TaskKind::read_id, {true, "c84018"}, "green", "Success: JEDEC ID c84018", "c84018"},
        EndingCase{TaskKind::read_id, {false, "no answer"}, "red", "No answer.", nullptr},
        EndingCase{TaskKind::write_reg, {true, ""}, "green", "Success: register written", nullptr},
        EndingCase{TaskKind::erase_flash, {false, ""}, "green", "Success: erased", nullptr},
        EndingCase{TaskKind::read_flash, {false, "bad"}, "red", "Bad.", nullptr},
        EndingCase{
            TaskKind::write_flash, {true, ""}, "green", "Success: download complete", nullptr},
        EndingCase{TaskKind::write_flash,
                   {false, "{\"ErrorCode\": \"0036\", \"ErrorMsg\":\"FLASH WRITE FAIL\"}"},
                   "red",
                   "The flash refused the operation (flash write fail).",
                   nullptr}));

TEST(TaskTable, ButtonsGivenBackAfterwards) {
    EXPECT_EQ(desk::task_spec(TaskKind::read_id).button_key, "button_id");
    EXPECT_EQ(desk::task_spec(TaskKind::read_reg, "button_read").button_text, "Read Register");
    EXPECT_EQ(desk::task_spec(TaskKind::write_reg).button_key, "button_write");
    // The download button gets no new label, only its checked state taken back; read_reg above is
    // given a label instead.
    const auto write = desk::task_spec(TaskKind::write_flash, "button_download");
    EXPECT_TRUE(write.uncheck_button);
    EXPECT_TRUE(write.button_text.isEmpty());
}

// A download that fails before any chip contact (no loader configuration in the application
// directory): the bar ends at 100 in red with the error text and the button is usable again;
// the device records hold the run as LoomDesk's failed write.
TEST_F(GuiTest, FailedDownloadEndsRedAndGivesTheButtonBack) {
    const auto image = write_file("app.bin", "firmware");
    auto s = services();
    desk::PageDownload page(s, "");
    page.base().chip->setCurrentText("KR530/532");
    page.base().port->setCurrentText("/dev/ttyGONE");
    page.add_image("APP", "0x0", QString::fromStdString(image));
    page.base().download->click();
    EXPECT_FALSE(page.base().download->isEnabled());
    // The button coming back is the sign that the run is over. The checks below describe the
    // finished state, so a timeout ends the test here.
    ASSERT_TRUE(wait_for([&] { return page.base().download->isEnabled(); }, 30000)) << log();
    EXPECT_FALSE(page.base().download->isChecked());
    EXPECT_EQ(page.base().progress->value(), 100);
    EXPECT_NE(page.base().progress->styleSheet().indexOf("red"), -1);
    EXPECT_FALSE(page.base().progress->format().isEmpty());
    const auto db = RecordsDb::open(default_db_target());
    const auto runs = list_runs(*db, {});
    // Fatal on a mismatch, because runs[0] is read next.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, "LoomDesk");
    EXPECT_EQ(runs[0].operation, "write");
    EXPECT_EQ(runs[0].result, "failure");
}

}  // namespace
