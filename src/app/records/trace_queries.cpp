// LoomTrace's queries. Filters are bound values; the only text that varies in a statement is
// picked from the fixed fragments below.
#include "app/records/trace_queries.h"

#include <regex>

#include "app/records/records_db.h"
#include "core/text_util.h"

namespace {

// Reads runs with their serial numbers into RunRow values, and computes first-pass yield in one
// grouped statement. list_runs and device_history append their own WHERE clause to this column
// list and pass it to fetch_runs, with a callback that binds the values. Columns are matched by
// position, so a change of their order here needs the same change in the into calls of fetch_runs.
// The LEFT JOIN keeps runs that have no serial; their last three columns are null.
const char* const kRunColumns =
    "SELECT r.id, r.started_at, r.duration_ms, r.station, r.program, r.loom_version, "
    "r.operation, r.interface, r.port, r.chip_type, r.chip_id, r.mac, r.jedec_id, r.result, "
    "r.tool_code, r.message, r.report_path, s.product, s.serial, s.state FROM runs r "
    "LEFT JOIN serials s ON s.run_id = r.id ";

// Fetches the rows of a statement over kRunColumns; `bind` adds the statement's values.
template <typename Bind>
std::vector<RunRow> fetch_runs(RecordsDb& db, const std::string& query, Bind bind) {
    std::vector<RunRow> rows;
    // One row serves as the buffer for the whole result: SOCI writes into these fields on each
    // fetch, and push_back copies them out. It must therefore outlive the loop. Its files stay
    // empty here.
    RunRow r;
    soci::statement st(db.sql());
    st.exchange(soci::into(r.id));
    st.exchange(soci::into(r.started_at));
    st.exchange(soci::into(r.duration_ms));
    st.exchange(soci::into(r.station));
    st.exchange(soci::into(r.program));
    st.exchange(soci::into(r.loom_version));
    st.exchange(soci::into(r.operation));
    st.exchange(soci::into(r.interface));
    st.exchange(soci::into(r.port));
    st.exchange(soci::into(r.chip_type));
    st.exchange(soci::into(r.chip_id));
    st.exchange(soci::into(r.mac));
    st.exchange(soci::into(r.jedec_id));
    st.exchange(soci::into(r.result));
    st.exchange(soci::into(r.tool_code));
    st.exchange(soci::into(r.message));
    st.exchange(soci::into(r.report_path));
    st.exchange(soci::into(r.product));
    st.exchange(soci::into(r.serial));
    st.exchange(soci::into(r.serial_state));
    // The values have to be registered before define_and_bind, which attaches both the output
    // fields and the input values to the prepared statement.
    bind(st);
    st.alloc();
    st.prepare(query);
    st.define_and_bind();
    // With false, execute loads no row, so the first fetch delivers the first one. With true, that
    // row would be overwritten by the loop before it was stored.
    st.execute(false);
    while (st.fetch()) {
        rows.push_back(r);
    }
    return rows;
}

// Lower-cases the text and drops ':' and '-', because the SQL compares exactly: "A4:CF-12" becomes
// "a4cf12". Other characters stay in.
std::string device_key(const std::string& text) {
    std::string key;
    for (const char c : korv_utils::to_lower(text)) {
        if (c != ':' && c != '-') {
            key += c;
        }
    }
    return key;
}

}  // namespace

// Checks the form of the whole text, not the calendar. Hours need minutes, so "2026-12-15T08" is
// refused. The fixed widths matter because list_runs compares the value as text.
bool valid_since(const std::string& text) {
    static const std::regex form(R"(\d{4}-\d\d-\d\d(T\d\d:\d\d(:\d\d)?)?)");
    return std::regex_match(text, form);
}

std::vector<RunRow> list_runs(RecordsDb& db, const RunFilter& f) {
    // The values sit in named locals because soci::use keeps a reference, which the statement
    // reads when fetch_runs executes it.
    const std::string since = f.since.value_or("");
    const std::string station = f.station.value_or("");
    const std::string result = f.result.value_or("");
    // An absent filter sets its flag to 1, which makes its OR true for every row; a given one sets
    // 0, so only the equality counts. The statement text thus stays the same for every
    // combination.
    const int any_station = f.station ? 0 : 1;
    const int any_result = f.result ? 0 : 1;
    return fetch_runs(db,
                      std::string(kRunColumns) +
                          "WHERE r.started_at >= :since AND (r.station = :station OR "
                          ":any_station = 1) AND (r.result = :result OR :any_result = 1) "
                          "ORDER BY r.id",
                      [&](soci::statement& st) {
                          // SOCI binds these by position, so their order follows the placeholders
                          // in the WHERE clause.
                          st.exchange(soci::use(since));
                          st.exchange(soci::use(station));
                          st.exchange(soci::use(any_station));
                          st.exchange(soci::use(result));
                          st.exchange(soci::use(any_result));
                      });
}

std::vector<RunRow> device_history(RecordsDb& db, const std::string& chip_id_or_mac) {
    const std::string key = device_key(chip_id_or_mac);
    auto rows = fetch_runs(
        db, std::string(kRunColumns) + "WHERE r.chip_id = :chip OR r.mac = :mac ORDER BY r.id",
        [&](soci::statement& st) {
            // Bound twice, once for each placeholder, since the same text may be a chip id or a
            // MAC.
            st.exchange(soci::use(key));
            st.exchange(soci::use(key));
        });
    // The images take one more query per run, made after fetch_runs has finished its own
    // statement.
    for (auto& row : rows) {
        row.files = run_files(db, row.id);
    }
    return rows;
}

// For example, a device with writes stopped (id 3), failure (id 5) and success (id 9) adds one
// stopped write and one device but no first pass: id 5 is its attempt 1. Writes still running
// count nowhere. With no writes to count, GROUP BY yields no row, and the result is empty even for
// YieldBy::all.
std::vector<YieldRow> first_pass_yield(RecordsDb& db, YieldBy by) {
    const char* group = by == YieldBy::station ? "station"
                        : by == YieldBy::day   ? "substr(started_at, 1, 10)"
                                               : "'all'";
    // A stopped write is neither a pass nor a failure of its device: the device is judged by its
    // first write that ran to its end, and the stops are counted apart, in the group of their own
    // station and day.
    const std::string query =
        std::string(
            "WITH firsts AS (SELECT station, started_at, result, ROW_NUMBER() OVER "
            "(PARTITION BY COALESCE(chip_id, mac, 'run ' || CAST(id AS TEXT)) ORDER BY "
            "id) AS attempt FROM runs WHERE operation = 'write' AND result NOT IN ('running', "
            "'stopped')), counted AS (SELECT station, started_at, result FROM firsts WHERE "
            "attempt = 1 UNION ALL SELECT station, started_at, result FROM runs WHERE operation "
            "= 'write' AND result = 'stopped') SELECT ") +
        group +
        ", SUM(CASE WHEN result <> 'stopped' THEN 1 ELSE 0 END), SUM(CASE WHEN result = "
        "'success' THEN 1 ELSE 0 END), SUM(CASE WHEN result = 'stopped' THEN 1 ELSE 0 END) FROM "
        "counted GROUP BY 1 ORDER BY 1";
    std::vector<YieldRow> rows;
    YieldRow row;
    // The targets follow the four selected columns. Each group has at least one row, so its sums
    // are never null and plain integers can take them. A group with stopped writes alone has 0
    // devices, which matters to whoever divides by them.
    soci::statement st = (db.sql().prepare << query, soci::into(row.group), soci::into(row.devices),
                          soci::into(row.first_pass), soci::into(row.stopped));
    st.execute();
    while (st.fetch()) {
        rows.push_back(row);
    }
    return rows;
}
