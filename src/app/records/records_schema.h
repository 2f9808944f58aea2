// The records schema and its migrations (docs/records.md describes every table).
#pragma once

#include <string>

class RecordsDb;

// The schema version this Loom writes.
int records_schema_version();

// Brings the schema up to records_schema_version() in one write transaction (on PostgreSQL
// under an advisory lock, so that stations opening a new database together create it once).
// Throws KorvError when the database holds a newer schema than this Loom knows.
void migrate_records(RecordsDb& db);

// The version of the schema the database holds, without changing anything: 0 when it has none.
// Throws KorvError when it is newer than this Loom knows.
int checked_records_schema(RecordsDb& db);

// The records' id ("" for a schema `version` older than the id).
std::string records_identity(RecordsDb& db, int version);
