// Serial numbers: the next one of a product, handed out once in the whole database.
#pragma once

#include <cstdint>
#include <string>

class RecordsDb;

// Allocates the next serial number of `product` to `run_id` in one transaction: the product's
// counter row is locked (PostgreSQL: SELECT ... FOR UPDATE; SQLite: the immediate transaction
// holds the write lock), read, advanced and the serial inserted as "allocated". A new product
// starts at `first`; for a known product `first` is not used. Throws KorvError when the product
// has no 32-bit serial number left.
std::uint32_t allocate_serial(RecordsDb& db, const std::string& product, std::uint32_t first,
                              long long run_id);
