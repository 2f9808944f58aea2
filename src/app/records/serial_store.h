// Serial numbers: the next one of a product, handed out once in the whole database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/records/db_target.h"

class RecordsDb;

// Allocates the next serial number of `product` to `run_id`, within a WriteTransaction of the
// caller: the product's counter row is locked (PostgreSQL: SELECT ... FOR UPDATE; SQLite: the
// immediate transaction holds the write lock), read, advanced and the serial inserted as
// "allocated". A new product
// starts at `first`; for a known product `first` is not used. Throws KorvError when the product
// has no 32-bit serial number left.
std::uint32_t allocate_serial(RecordsDb& db, const std::string& product, std::uint32_t first,
                              long long run_id);

// A serial number as a run was given it: "used" when the run succeeded, else "void" (or still
// "allocated" while it runs).
struct GivenSerial {
    std::string product;
    std::uint32_t serial = 0;
    std::string state;
};

struct ReportSerials {
    std::map<std::string, GivenSerial> given;  // by report path
    std::vector<std::string> lines;            // what writing the journals said
};

// The serial numbers given to the runs that wrote these reports (absolute paths) and started at
// or after `since` (UTC text), by report path: how LoomGang learns its boards' serials. Opens
// the records itself and, as every program that opens them to write, first writes the records
// that runs kept in the journals of `journals` (journal_replay.h). Throws KorvError when it
// cannot read them.
ReportSerials serials_of_reports(const DbTarget& target, const std::filesystem::path& journals,
                                 const std::vector<std::string>& reports, const std::string& since);
