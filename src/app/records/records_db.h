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
    // read_write connects (an SQLite file and its folder are created when missing, see
    // claim_records_file) and migrates the schema. read_only changes nothing: an SQLite file is
    // opened read-only, a PostgreSQL session's transactions are read-only, and the schema is only
    // checked (none at all: "no records at ..."). Either throws KorvError with a sentence that
    // names the target (never a password), also for a schema newer than this Loom knows.
    enum class Access { read_write, read_only };
    static std::unique_ptr<RecordsDb> open(const DbTarget& target,
                                           Access access = Access::read_write);

    soci::session& sql() { return _sql; }
    bool postgresql() const { return _postgresql; }
    // The target as it may be shown.
    const std::string& shown() const { return _shown; }
    // The records' own id, made with them: the journals of runs name the records they belong
    // to by it. "" for records older than the id (only ever opened read-only).
    const std::string& identity() const { return _identity; }

  private:
    RecordsDb(bool postgresql, std::string shown);

    soci::session _sql;
    bool _postgresql;
    std::string _shown;
    std::string _identity;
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
