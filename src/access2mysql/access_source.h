#pragma once

// The source side of the Access-to-MySQL direction: the reading of the
// Access database through the ADO stand-in. It lists the user tables into a
// table model, loads the columns and row counts of the tables named, reads a
// table's indexes and opens its rows as values for the row copy. It knows
// nothing of the target server nor of the engine that drives it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access2mysql/statements.h"
#include "dbaccess/table_model.h"

namespace quillory {

class AccessConnection;
namespace ADOX {
class Catalog;
}

namespace a2m {

// One index of a source table, with its columns in index order.
struct SourceIndex {
  std::string name;
  bool primary_key = false;
  bool unique = false;
  std::vector<IndexColumn> columns;
};

// The rows of one SELECT on the source, one after the other.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // Fills `row` with the next row's values; false at the end.
  virtual bool Next(std::vector<SourceValue>& row) = 0;
};

class AccessSource {
 public:
  AccessSource();
  ~AccessSource();
  AccessSource(const AccessSource&) = delete;
  AccessSource& operator=(const AccessSource&) = delete;

  // A note for the log that is no error: a table whose rows read do not
  // match its definition's count.
  std::function<void(const std::string& text)> Note;

  // Owned by the caller; null when unset.
  AccessConnection* Connection() const { return con_; }
  void SetConnection(AccessConnection* con) { con_ = con; }

  // Adds the source's own tables to `tables`, in the rowset's order; a
  // table already there, or a row that cannot be read, is skipped.
  void ReadTables(quillory::Tables& tables);
  // Loads the columns and row counts of the named tables of `tables` (the
  // last element of `names` ends the list and is not read), binds the
  // catalog that Indexes reads, and returns the sum of their row counts.
  // Every table of `tables` loses its columns and its selection first.
  // `yield` runs once per table.
  int32_t LoadTablesData(quillory::Tables& tables, const std::vector<std::string>& names, bool tables_selected,
                         bool fields_selected, const std::function<void()>& yield);
  // The indexes of a source table; nullopt when the catalog cannot tell.
  std::optional<std::vector<SourceIndex>> Indexes(const std::string& table);
  // The rows of a SELECT on the source; null without an open connection.
  // Throws when the statement cannot be opened.
  std::unique_ptr<RowSource> OpenRows(const std::string& select);

 private:
  AccessConnection* con_ = nullptr;
  std::unique_ptr<ADOX::Catalog> catalog_;
};

}  // namespace a2m
}  // namespace quillory
