// Opening the records.
#include "app/records/records_db.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "app/records/records_file.h"
#include "app/records/records_schema.h"
#include "core/korv_error.h"
#include "core/text_util.h"

namespace {

// How long an SQLite writer waits for another station process to finish its transaction.
constexpr int kSqliteBusySeconds = 15;

// SOCI's connection string quotes a value in double quotes; a path with one cannot be named.
std::string sqlite_connection(const std::string& path, bool read_only) {
    if (path.find('"') != std::string::npos) {
        throw KorvError("the records file name " + path + " has a double quote");
    }
    return "db=\"" + path + "\" timeout=" + std::to_string(kSqliteBusySeconds) +
           (read_only ? " readonly=true" : "");
}

// SOCI takes its connection text apart at spaces into "name=value" words and puts them back
// together before libpq sees them: a word without '=' comes back with one ("...5432/loom"
// becomes the database "loom="). A URL reaches libpq unchanged when it has no space (libpq reads
// %20 for one) and at least one '=': one without a parameter gets a fallback application name,
// which neither the URL nor PGAPPNAME would have set otherwise.
std::string postgresql_connection(const std::string& url) {
    std::string text = korv_utils::replace_all(url, " ", "%20");
    if (text.find('=') == std::string::npos) {
        text += text.find('?') == std::string::npos ? "?" : text.ends_with('?') ? "" : "&";
        text += "fallback_application_name=Loom";
    }
    return text;
}

}  // namespace

RecordsDb::RecordsDb(bool postgresql, std::string shown)
    : _postgresql(postgresql), _shown(std::move(shown)) {}

std::unique_ptr<RecordsDb> RecordsDb::open(const DbTarget& target, Access access) {
    const bool read_only = access == Access::read_only;
    std::unique_ptr<RecordsDb> db(
        new RecordsDb(target.kind == DbTarget::Kind::postgresql, target.shown()));
    try {
        if (db->_postgresql) {
            db->_sql.open(*soci::factory_postgresql(), postgresql_connection(target.location));
            // Notices (such as "relation already exists, skipping") are not for the console.
            db->_sql << "SET client_min_messages TO WARNING";
            if (read_only) {
                db->_sql << "SET default_transaction_read_only = on";
            }
        } else {
            if (!read_only) {
                claim_records_file(target.location);
            }
            db->_sql.open(*soci::factory_sqlite3(), sqlite_connection(target.location, read_only));
            // Every LoomLine process opens the records once; folding the log into the file at
            // each close would cost every run that much more disk time. The log is folded in
            // as it grows (SQLite's automatic checkpoint) instead.
            auto* backend = static_cast<soci::sqlite3_session_backend*>(db->_sql.get_backend());
            sqlite_api::sqlite3_db_config(backend->conn_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1,
                                          nullptr);
            if (!read_only) {
                // Readers (LoomTrace, the duplicate check) then never wait for a writing station.
                db->_sql << "PRAGMA journal_mode=WAL";
                db->_sql << "PRAGMA foreign_keys=ON";
            }
        }
        int version = records_schema_version();
        if (read_only) {
            version = checked_records_schema(*db);
            if (version == 0) {
                throw KorvError("no records at " + db->_shown);
            }
        } else {
            migrate_records(*db);
        }
        db->_identity = records_identity(*db, version);
    } catch (const KorvError&) {
        throw;
    } catch (const std::exception& e) {
        throw KorvError("cannot use the records at " + db->_shown + ": " + e.what());
    }
    return db;
}

WriteTransaction::WriteTransaction(RecordsDb& db) : _db(db) {
    _db.sql() << (_db.postgresql() ? "BEGIN" : "BEGIN IMMEDIATE");
}

WriteTransaction::~WriteTransaction() {
    if (!_done) {
        try {
            _db.sql() << "ROLLBACK";
        } catch (const std::exception&) {
            // The connection is gone; the server has dropped the transaction with it.
        }
    }
}

void WriteTransaction::commit() {
    _db.sql() << "COMMIT";
    _done = true;
}
