// A stop asked of a running conversion (a window's Cancel): the row in hand
// is finished, the rows that arrived are the rows counted, and no later row
// or table is converted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "access2mysql/tests/engine_test_env.h"
#include "jet/write/writer.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using jet::Variant;

constexpr int32_t kRows = 20000;

// First, Second: kRows rows each.
fs::path MakeDatabase() {
  fs::path p = test::TempDir("a2m_engine_stop_test") / "two.mdb";
  fs::remove(p);
  std::unique_ptr<jet::DatabaseWriter> w;
  EXPECT_TRUE(jet::DatabaseWriter::Create(p.string(), {}, &w).ok());
  for (const char* table : {"First", "Second"}) {
    EXPECT_TRUE(w->Execute(std::string("CREATE TABLE [") + table + "] ([id] LONG, [txt] TEXT(30))").ok());
    for (int32_t i = 1; i <= kRows; ++i) {
      EXPECT_TRUE(w->InsertRow(table, {Variant(i), Variant("row " + std::to_string(i))}).ok());
    }
  }
  EXPECT_TRUE(w->Close().ok());
  return p;
}

class EngineStopTest : public test::EngineTest {};

TEST_F(EngineStopTest, StopEndsTheRunAfterTheRowInHand) {
  OpenSource(MakeDatabase(), {"First", "Second"});
  engine_->SetTableType("MyISAM");
  std::vector<std::string> events;
  engine_->ConvertingTable = [&](const std::string& t) { events.push_back("converting " + t); };
  engine_->TableConverted = [&](const std::string& t) { events.push_back("converted " + t); };
  engine_->ConversionFinished = [&] { events.push_back("finished"); };
  engine_->ConversionError = [&](const std::string& t) { events.push_back("error " + t); };
  // The stop comes from inside the loop, as a window's Cancel does, once
  // some rows have arrived.
  engine_->Yield = [&] {
    if (engine_->ConvertedRecords() > 0) engine_->StopConversion();
  };
  EXPECT_TRUE(engine_->Convert());

  EXPECT_TRUE(engine_->StopRequested());
  EXPECT_EQ(events, (std::vector<std::string>{"converting First", "finished"}));
  const int32_t converted = engine_->ConvertedRecords();
  EXPECT_GT(converted, 0);
  EXPECT_LT(converted, kRows);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `First`"), std::to_string(converted));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                   "TABLE_NAME = 'Second'"),
            "0");
  EXPECT_FALSE(engine_->Tables()->Item("First")->Converted());
  EXPECT_EQ(engine_->ConvertedTables(), 0);
  EXPECT_EQ(engine_->ProcessedTables(), 1);
}

}  // namespace
}  // namespace quillory
