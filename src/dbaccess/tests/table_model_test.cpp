/*
 * Checks the in-memory model of tables and columns: how its collections copy, key, share and
 * reorder what is put into them. A small helper builds a column, which is then added under a key
 * and read back by position or by name. Two more helpers load a table from name and position pairs
 * and list its field names in collection order, so the sorting tests can compare whole sequences.
 * Each test builds its own collections, so the tests can run in any order.
 */
#include "dbaccess/table_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillory {
namespace {

// The target name is left unset, so the tests can see AddField fill it in.
field Column(std::string name, int16_t position, bool selected = true) {
  field f;
  f.SetFieldName(std::move(name));
  f.SetOrdinalPosition(position);
  f.SetSelected(selected);
  f.SetDataType("LONG");
  return f;
}

// Follows collection order, not the ordinal positions, which is what lets the sorting tests see
// where data ended up.
std::vector<std::string> Names(Table& t) {
  std::vector<std::string> names;
  for (const auto& f : *t.Fields()) names.push_back(f->FieldName());
  return names;
}

TEST(Fields, AddFieldStoresACopyAndFillsTheTargetName) {
  Fields cols;
  field source = Column("Name", 1);
  source.SetNotInTargetTable(true);
  source.SetDefaultValue("\"x\"");
  auto stored = cols.AddField(source, "Name");

  EXPECT_NE(stored.get(), &source);
  EXPECT_EQ(stored->TargetName(), "Name");
  EXPECT_EQ(source.TargetName(), "Name") << "the argument itself gets the target name";
  EXPECT_FALSE(stored->NotInTargetTable());
  EXPECT_EQ(stored->DefaultValue(), "\"x\"");

  source.SetDataType("TEXT");
  EXPECT_EQ(stored->DataType(), "LONG") << "later changes to the argument do not reach the collection";

  // With an empty target argument, a target name already set on the column stays in force.
  field renamed = Column("Other", 2);
  renamed.SetTargetName("other_col");
  EXPECT_EQ(cols.AddField(renamed, "")->TargetName(), "other_col");
  EXPECT_EQ(cols.Count(), 2);
}

TEST(Fields, KeysArePositionsAndCaseInsensitiveNames) {
  Fields cols;
  // The third name has letters outside ASCII, so the lookup of "GRÖßE" proves that folding is not
  // limited to A to Z.
  field a = Column("ID", 1), b = Column("Name", 2), c = Column("Größe", 3);
  cols.AddField(a, "ID");
  cols.AddField(b, "NAME");
  cols.AddField(c, "Größe");

  EXPECT_EQ(cols.Item(1)->FieldName(), "ID");
  EXPECT_EQ(cols.Item(cols.Count())->FieldName(), "Größe");
  EXPECT_EQ(cols.Item("name")->FieldName(), "Name");
  EXPECT_EQ(cols.Item("GRÖßE")->FieldName(), "Größe");
  // Positions start at 1, so with three columns both 0 and 4 are out of range.
  EXPECT_THROW(cols.Item(0), CollectionError);
  EXPECT_THROW(cols.Item(4), CollectionError);
  EXPECT_THROW(cols.Item("missing"), CollectionError);

  // Items are shared: a change through Item() is the collection's column.
  cols.Item("id")->SetSelected(false);
  EXPECT_FALSE(cols.Item(1)->Selected());

  // The key differs from "ID" in case alone and still counts as taken; the failed call must leave
  // the count at 3.
  field dup = Column("id", 9);
  EXPECT_THROW(cols.AddField(dup, "id"), CollectionError);
  EXPECT_EQ(cols.Count(), 3);

  cols.Remove("name");
  EXPECT_EQ(cols.Count(), 2);
  // Removal closes the gap: the column that was third is now second.
  EXPECT_EQ(cols.Item(2)->FieldName(), "Größe");
  EXPECT_THROW(cols.Remove("name"), CollectionError);
}

TEST(Fields, ClearAllEmptiesAndFreesTheKeys) {
  Fields cols;
  // Clearing a collection that is already empty must be harmless.
  cols.ClearAll();
  EXPECT_EQ(cols.Count(), 0);
  field a = Column("ID", 1);
  cols.AddField(a, "ID");
  cols.ClearAll();
  EXPECT_EQ(cols.Count(), 0);
  EXPECT_NO_THROW(cols.AddField(a, "id"));
}

TEST(Fields, AddUsesTheGivenTargetNameOrTheFieldName) {
  Fields cols;
  auto named = cols.Add(true, "A", "LONG", "", "True", "", false, "", false, false, false, 1, "A", "a_target");
  auto unnamed = cols.Add(true, "B", "LONG", "", "True", "", false, "", false, false, false, 2, "", "");
  EXPECT_EQ(named->TargetName(), "a_target");
  EXPECT_EQ(unnamed->TargetName(), "B");
}

// Loads columns with the given positions, in the given order, keyed by name.
Table TableWith(const std::vector<std::pair<std::string, int16_t>>& columns) {
  Table t;
  for (const auto& [name, pos] : columns) {
    field f = Column(name, pos);
    t.Fields()->AddField(f, name);
  }
  return t;
}

TEST(Table, SortFieldsOrdinallyMovesDataNotItems) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int16_t>> loaded;
    std::vector<std::string> sorted;  // names by position afterwards; "" = blank item
  };
  // In the duplicate case X and Y both claim item 1 and Y, loaded later, overwrites X; nothing
  // claims item 2, so it turns blank. In the last case no item matches position 0, so A and B fill
  // items 1 and 2 and the third is left blank.
  const Case cases[] = {
      {"reversed", {{"C", 3}, {"A", 1}, {"B", 2}}, {"A", "B", "C"}},
      {"already in order", {{"A", 1}, {"B", 2}}, {"A", "B"}},
      {"empty", {}, {}},
      {"duplicate position: the later column wins, the gap is blank", {{"X", 1}, {"Y", 1}, {"Z", 3}}, {"Y", "", "Z"}},
      {"position 0 is dropped", {{"Zero", 0}, {"A", 1}, {"B", 2}}, {"A", "B", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Table t = TableWith(c.loaded);
    t.SortFieldsOrdinally();
    EXPECT_EQ(Names(t), c.sorted);
  }

  Table t = TableWith({{"C", 3}, {"A", 1}, {"B", 2}});
  // C was loaded first, so its item is the first one and receives the column with position 1,
  // which is A.
  auto keyed_c = t.Fields()->Item("C");
  // The target type stays with the item during the sort, while the field name and target name
  // move.
  keyed_c->SetTargetType("kept");
  t.SortFieldsOrdinally();
  EXPECT_EQ(keyed_c->FieldName(), "A") << "the item keeps its key and now holds column A";
  EXPECT_EQ(keyed_c->TargetType(), "kept");
  EXPECT_EQ(keyed_c->TargetName(), "A");

  Table blank = TableWith({{"X", 1}, {"Y", 1}, {"Z", 3}});
  blank.SortFieldsOrdinally();
  EXPECT_FALSE(blank.Fields()->Item(2)->Selected());
  EXPECT_EQ(blank.Fields()->Item(2)->DataType(), "");
}

TEST(Table, SortFieldsOrdinallyFailsBeforeChangingAnything) {
  // Three items cannot hold position 5. The error must come before the first move, so the names
  // keep their loading order.
  Table t = TableWith({{"B", 2}, {"A", 1}, {"E", 5}});
  EXPECT_THROW(t.SortFieldsOrdinally(), CollectionError);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"B", "A", "E"}));
}

TEST(Table, DefaultsAndSelectedFieldCount) {
  Table t;
  EXPECT_EQ(t.DateTimeType(), "DATETIME");
  EXPECT_TRUE(t.ConvertIndexes());
  EXPECT_EQ(t.GetSelectedFieldsCount(), 0);
  EXPECT_EQ(t.Fields().get(), t.Fields().get()) << "the lazily made collection is kept";
  field a = Column("A", 1), b = Column("B", 2, false), c = Column("C", 3);
  t.Fields()->AddField(a, "A");
  t.Fields()->AddField(b, "B");
  t.Fields()->AddField(c, "C");
  EXPECT_EQ(t.GetSelectedFieldsCount(), 2);
}

TEST(Tables, AddTableCopiesNamesAndSharesTheColumns) {
  Tables tables;
  Table source;
  source.SetTableName("Orders");
  source.SetTargetName("orders");
  // These are set away from their defaults to show that the copy does not take them over.
  source.SetDateTimeType("DATE");
  source.SetConvertIndexes(false);
  source.SetnFields(4);
  source.SetnRecords(12);
  source.SetSelected(true);
  auto copy = tables.AddTable(source, "Orders");

  EXPECT_EQ(copy->TargetName(), "orders");
  EXPECT_EQ(copy->nRecords(), 12);
  EXPECT_TRUE(copy->Selected());
  EXPECT_EQ(copy->DateTimeType(), "DATETIME");
  EXPECT_TRUE(copy->ConvertIndexes());
  EXPECT_EQ(copy->nFields(), 0);
  EXPECT_EQ(copy->Fields().get(), source.Fields().get());

  // Added to the source after the copy was made, yet visible in the copy, because both point to
  // one collection.
  field f = Column("ID", 1);
  source.Fields()->AddField(f, "ID");
  EXPECT_EQ(copy->Fields()->Count(), 1);

  EXPECT_EQ(tables.Item("ORDERS"), copy);
  EXPECT_EQ(tables.Item(1), copy);
  // Unlike the column collection, an unknown name or position gives null here instead of an error.
  EXPECT_EQ(tables.Item("Customers"), nullptr);
  EXPECT_EQ(tables.Item(2), nullptr);
  EXPECT_THROW(tables.AddTable(source, "orders"), CollectionError);
  EXPECT_EQ(tables.Count(), 1);

  std::vector<std::string> seen;
  Table second;
  second.SetTableName("Customers");
  tables.AddTable(second, "");
  for (const auto& t : tables) seen.push_back(t->TableName());
  EXPECT_EQ(seen, (std::vector<std::string>{"Orders", "Customers"}));
  tables.ClearAll();
  EXPECT_EQ(tables.Count(), 0);
}

}  // namespace
}  // namespace quillory
