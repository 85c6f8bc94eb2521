#include "mysql2access/conversion.h"

#include "mysql2access/module1.h"

namespace quillory {

ConversionResult ConvertToNewDatabase(const ConversionOptions&, const ConversionEvents&) {
  ConversionResult r;
  r.Status = ConversionStatus::kFailed;
  r.Message = "not built yet";
  return r;
}

ConversionResult ConvertIntoExistingDatabase(const ConversionOptions&, const ConversionEvents&) {
  ConversionResult r;
  r.Status = ConversionStatus::kFailed;
  r.Message = "not built yet";
  return r;
}

bool MySqlDateToOle(std::string_view, double*) { return false; }

}  // namespace quillory
