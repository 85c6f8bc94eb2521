// The engine's reading of the source Access database: tables, columns,
// row counts, indexes and rows.
#include "access2mysql/engine.h"

namespace quillory {

struct Access2MySQL::SourceState {};

Access2MySQL::Access2MySQL() : source_(std::make_unique<SourceState>()) {}
Access2MySQL::~Access2MySQL() = default;

void Access2MySQL::SetAccessCon(AccessConnection* v) { access_con_ = v; }

bool Access2MySQL::ReadTables() {
  if (Tables()->Count() == 0) {
    last_error_ = "The Database is empty ";
    return false;
  }
  return true;
}

bool Access2MySQL::LoadTablesData(const std::vector<std::string>&, bool, bool) { return false; }

std::optional<std::vector<Access2MySQL::SourceIndex>> Access2MySQL::ReadSourceIndexes(const std::string&) {
  return std::nullopt;
}

std::unique_ptr<Access2MySQL::RowSource> Access2MySQL::OpenRows(const std::string&, const std::vector<std::string>&) {
  return nullptr;
}

}  // namespace quillory
