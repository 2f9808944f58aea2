// The records schema and its migrations (docs/records.md describes every table).
#pragma once

class RecordsDb;

// The schema version this Loom writes.
int records_schema_version();

// Brings the schema up to records_schema_version() in one write transaction (on PostgreSQL
// under an advisory lock, so that stations opening a new database together create it once).
// Throws KorvError when the database holds a newer schema than this Loom knows.
void migrate_records(RecordsDb& db);
