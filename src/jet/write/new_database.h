#pragma once

// A new, empty Jet 4 database generated from nothing: the smallest file Jet
// itself makes (16 pages):
//
//   0      header (General sort order, code page 1252, masked block)
//   1      global usage map (row 0, bit set = page free) and an empty row 1
//   2-5    TDEFs of MSysObjects, MSysACEs, MSysQueries, MSysRelationships
//   6      usage-map rows of all four tables (31 inline maps)
//   7-13   index roots: MSysObjects ParentIdName and Id, MSysACEs ObjectId,
//          MSysQueries ObjectIdAttribute, MSysRelationships x 3
//   14     MSysObjects rows: the three containers, MSysDb, the four tables
//   15     MSysACEs rows: the permissions of those objects

#include <cstdint>
#include <string>

#include "jet/format/status.h"

namespace quillory::jet {

struct NewDatabaseOptions {
  double creation_date = 0;  // OLE date; 0 = now (local time)
  std::string password;      // UTF-8, at most 20 characters; empty = none
};

// The bytes of a new empty database.
Status BuildEmptyDatabase(const NewDatabaseOptions& options, std::string* image);

// Writes a new empty database at `path`. Refuses (kErrFail) when the path
// exists. The file appears complete or not at all: it is written under a
// temporary name in the same folder, flushed to disk, then linked into place.
Status CreateEmptyDatabase(const std::string& path, const NewDatabaseOptions& options = {});

// Page 0 of a Jet 4 file with the given creation date and password, written
// into the first 4096 of the n bytes at page0 (a shorter buffer is refused).
Status EncodeJet4Header(double creation_date, const std::string& password, uint8_t* page0, size_t n);

// The current local time as an OLE date.
double OleDateNow();

}  // namespace quillory::jet
