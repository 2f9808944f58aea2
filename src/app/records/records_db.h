// RecordsDb: one open connection to the device records, SQLite or PostgreSQL through the same
// SOCI code, with its schema brought up to date on open. Every statement binds its values;
// no SQL text is ever built from input.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <soci/soci.h>

#include "app/records/db_target.h"

class RecordsDb {
  public:
    // Connects (an SQLite file and its folder are created when missing) and migrates the
    // schema. Throws KorvError with a sentence that names the target (never a password).
    static std::unique_ptr<RecordsDb> open(const DbTarget& target);

    soci::session& sql() { return _sql; }
    bool postgresql() const { return _postgresql; }
    // The target as it may be shown.
    const std::string& shown() const { return _shown; }

  private:
    RecordsDb(bool postgresql, std::string shown);

    soci::session _sql;
    bool _postgresql;
    std::string _shown;
};

// A transaction that takes the write lock at once: on SQLite "BEGIN IMMEDIATE", so that two
// processes never both read and then both try to write (one would fail at once instead of
// waiting); on PostgreSQL a plain BEGIN, the statements lock what they change. Rolled back
// unless committed.
class WriteTransaction {
  public:
    explicit WriteTransaction(RecordsDb& db);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    void commit();

  private:
    RecordsDb& _db;
    bool _done = false;
};

// Values that may be NULL in the records: SOCI 4 knows boost's optional only, so this is its
// conversion for std::optional, the same in both directions.
namespace soci {
template <typename T>
struct type_conversion<std::optional<T>> {
    using base_type = typename type_conversion<T>::base_type;
    static void from_base(const base_type& in, indicator ind, std::optional<T>& out) {
        if (ind == i_null) {
            out.reset();
            return;
        }
        T value;
        type_conversion<T>::from_base(in, ind, value);
        out = value;
    }
    static void to_base(const std::optional<T>& in, base_type& out, indicator& ind) {
        if (!in) {
            ind = i_null;
            return;
        }
        type_conversion<T>::to_base(*in, out, ind);
    }
};
}  // namespace soci
