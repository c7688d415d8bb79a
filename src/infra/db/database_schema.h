#pragma once

// The application's schema (version 9) and the steps that bring older files
// up to it. All run on the worker's connection.

#include <QString>
#include <QStringList>

namespace parlowen {

class SqlConnection;

namespace DatabaseSchema {

constexpr int kVersion = 9;

// Creation order: videos, its indexes, language_settings, favorites, its indexes.
QStringList creationStatements();

// Brings a freshly opened file to the current version: nothing when it is
// there already; otherwise, in one exclusive transaction, creates the schema
// (version 0), upgrades it (1 to 8) or leaves a newer file's tables as they
// are, and records the current version. Throws DatabaseError and leaves the
// file as it was when any required step fails.
void prepare(SqlConnection& connection);

// The upgrade steps from `oldVersion` (1 to 8), inside the caller's transaction.
void upgrade(SqlConnection& connection, int oldVersion);

} // namespace DatabaseSchema

} // namespace parlowen
