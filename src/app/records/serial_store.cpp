// Serial number allocation.
#include "app/records/serial_store.h"

#include "app/records/journal_replay.h"
#include "app/records/records_db.h"
#include "app/records/run_store.h"
#include "core/korv_error.h"

// Hands out serial numbers and finds them again by report path. allocate_serial needs the caller's
// transaction, because reading the counter, advancing it and recording the number must stand or
// fall together. serials_of_reports works later and on its own connection, replaying the journals
// before it looks, so that outcomes kept there show in the states it returns.
std::uint32_t allocate_serial(RecordsDb& db, const std::string& product, std::uint32_t first,
                              long long run_id) {
    const long long start = first;
    // Makes sure the counter row exists before it is read and locked; a known product keeps its
    // counter.
    db.sql() << "INSERT INTO products (name, next_serial) VALUES (:name, :first) "
                "ON CONFLICT (name) DO NOTHING",
        soci::use(product), soci::use(start);
    long long serial = 0;
    db.sql() << (db.postgresql() ? "SELECT next_serial FROM products WHERE name = :name FOR UPDATE"
                                 : "SELECT next_serial FROM products WHERE name = :name"),
        soci::use(product), soci::into(serial);
    // The counter is wider than a serial number. After 4294967295 is handed out it holds
    // 4294967296, and the next call stops here before changing it.
    if (serial > 0xFFFFFFFFLL) {
        throw KorvError("the product " + product + " has no serial number left");
    }
    const long long next = serial + 1;
    db.sql() << "UPDATE products SET next_serial = :next WHERE name = :name", soci::use(next),
        soci::use(product);
    const std::string now = utc_now_text();
    db.sql() << "INSERT INTO serials (product, serial, run_id, state, allocated_at) VALUES "
                "(:product, :serial, :run, 'allocated', :now)",
        soci::use(product), soci::use(serial), soci::use(run_id), soci::use(now);
    return static_cast<std::uint32_t>(serial);
}

ReportSerials serials_of_reports(const DbTarget& target, const std::filesystem::path& journals,
                                 const std::vector<std::string>& reports,
                                 const std::string& since) {
    ReportSerials serials;
    const auto db = RecordsDb::open(target);
    serials.lines = replay_journals(*db, journals).lines;
    for (const auto& report : reports) {
        GivenSerial serial;
        long long number = 0;
        // The inner join passes over runs that got no number, and when a report path was used
        // again the newest run counts. A report without a match gets no entry in the map.
        db->sql() << "SELECT s.product, s.serial, s.state FROM runs r JOIN serials s ON s.run_id "
                     "= r.id WHERE r.report_path = :report AND r.started_at >= :since ORDER BY "
                     "r.id DESC LIMIT 1",
            soci::use(report), soci::use(since), soci::into(serial.product), soci::into(number),
            soci::into(serial.state);
        if (db->sql().got_data()) {
            serial.serial = static_cast<std::uint32_t>(number);
            serials.given[report] = serial;
        }
    }
    return serials;
}
