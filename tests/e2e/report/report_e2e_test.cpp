// LoomLine --report against korvsim: every outcome leaves a parseable report with the facts the
// run learned, the right result, and no key material.
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/korv_bytes.h"
#include "core/korv_crypto.h"
#include "support/loom_harness.h"

using nlohmann::json;

namespace loomtest {
namespace {

// Long and distinctive enough that finding it in a report means the key itself was written there,
// not that a digest or path matched by chance.
const char* const kSecret = "00112233445566778899aabbccddeeff";

// The cases fill this by position, so reordering or inserting a member silently shifts the values
// in the suite below. `reason` is left at its default by the success case, which does not read it.
struct ReportCase {
    const char* name;
    std::vector<std::string> sim_args;
    bool missing_file = false;
    bool lost_port = false;
    int status = 0;
    const char* result;
    const char* reason = "";  // in the code name or the error line of a failure
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

class ReportE2E : public LoomTest, public testing::WithParamInterface<ReportCase> {};

json read_report(const std::filesystem::path& path) {
    std::ifstream in(path);
    return json::parse(in);  // throws, failing the test, when it does not parse
}

// Runs the program once per case and checks the report in three layers: the raw text for key
// material, the sections common to all outcomes, then either the operation's facts or the
// failure's reason. The exit status comes from the case and is checked twice, on the process and
// inside the report.
TEST_P(ReportE2E, WritesTheDocumentedReport) {
    const ReportCase& c = GetParam();
    start_chip(c.sim_args);
    const Bytes image = pattern(48 * 1024, 7);
    const std::string file =
        c.missing_file ? (work_dir / "absent.bin").string() : write("image.bin", image);
    // `gone` is not created in the work directory, so the port path names nothing and the run has
    // to fail at the link while the simulator itself is up.
    const std::string port = c.lost_port ? (work_dir / "gone").string() : sim->port();
    const auto report = work_dir / "out" / "report.json";
    std::filesystem::create_directories(report.parent_path());
    std::vector<std::string> args = {"--port",  port,      "--chipname", "kr310",
                                     "--write", "--flash", "--start",    "0x10000",
                                     "--file",  file,      "--report",   report.string()};
    if (c.missing_file) {  // fails before any key is used, so keys can be on its command line
        // Gives the secret in both spellings, as a separate argument and joined with `=`, since
        // hiding one form does not hide the other. The key file is searched for by its bare name,
        // which slash escaping in JSON cannot alter.
        args.insert(args.end(),
                    {"--key", kSecret, std::string("--iv=") + kSecret, "--sk", "/keys/secret.pem"});
    }
    const auto run = loomline(args);
    ASSERT_TRUE(ran(run, c.status));

    std::ifstream raw(report);
    // The search runs over the raw text rather than parsed fields, so a key would be found
    // wherever it was written, even in a field this test does not know.
    const std::string text((std::istreambuf_iterator<char>(raw)), {});
    EXPECT_EQ(text.find(kSecret), std::string::npos);
    EXPECT_EQ(text.find("secret.pem"), std::string::npos);
    const json doc = read_report(report);
    EXPECT_EQ(doc.at("schema"), 1);
    EXPECT_EQ(doc.at("program").at("name"), "LoomLine");
    for (const char* key : {"command_line", "link", "chip", "flash", "operations", "phases_ms",
                            "result", "logs", "pack"}) {
        EXPECT_TRUE(doc.contains(key)) << key;
    }
    const json& result = doc.at("result");
    EXPECT_EQ(result.at("status"), c.result);
    EXPECT_EQ(result.at("exit_status"), c.status);
    if (c.status == 0) {
        // Fatal on purpose: indexing a const json array past its end is undefined, so the size has
        // to be settled before `[0]`.
        ASSERT_EQ(doc.at("operations").size(), 1u);
        const json& op = doc.at("operations")[0];
        EXPECT_EQ(op.at("address"), "0x10000");
        EXPECT_EQ(op.at("length"), image.size());
        // The expected digest is computed here from the image in memory, so it does not depend on
        // anything the program reported.
        EXPECT_EQ(op.at("sha256"),
                  korv_utils::bytearray_to_hexstr(korv_utils::img_create_sha256_data(image)));
        EXPECT_GT(op.at("wire_bytes").get<long long>(), 0);
        EXPECT_EQ(doc.at("chip").at("type"), "kr310");
        EXPECT_FALSE(doc.at("chip").at("chip_id").is_null());
        EXPECT_EQ(doc.at("flash").at("jedec_id"), "c84016");
        EXPECT_GT(doc.at("phases_ms").at("data").get<double>(), 0.0);
        const json& run_log = doc.at("logs").at("run_log");
        // `get<std::string>()` throws on a null or other type; stopping here prints the whole
        // report instead of a bare exception.
        ASSERT_TRUE(run_log.is_string()) << doc.dump(2);
        EXPECT_TRUE(std::filesystem::is_regular_file(run_log.get<std::string>())) << run_log;
    } else {
        EXPECT_TRUE(result.contains("code") && result.contains("code_name") &&
                    result.contains("error"));
        // A reason may sit in either field, so both are joined before the search. `dump()` also
        // accepts a value that is not a string.
        const std::string reason = result.at("code_name").dump() + result.at("error").dump();
        EXPECT_NE(reason.find(c.reason), std::string::npos) << result.dump();
    }
}

// The two flags are `missing_file` and `lost_port`, in that order. The fault of `chip_refusal`
// reads as action, command, count and code: twenty write commands are answered with code 0006, so
// a few repeats of the write would still be refused. The lambda turns `name` into the test's
// suffix, so names must be unique and hold letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ReportE2E,
    testing::Values(
        ReportCase{"success", {"--chip", "kr310"}, false, false, 0, "success"},
        ReportCase{"chip_refusal",
                   {"--chip", "kr310", "--fault", "refuse:flash_decompress_write:20:0006"},
                   false,
                   false,
                   1,
                   "failure",
                   "FLASH WRITE FAIL"},
        ReportCase{"missing_file",
                   {"--chip", "kr310"},
                   true,
                   false,
                   1,
                   "failure",
                   "Error: Image file matched"},
        ReportCase{"lost_port", {"--chip", "kr310"}, false, true, 1, "failure", "HANDSHAKE FAIL"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace loomtest
