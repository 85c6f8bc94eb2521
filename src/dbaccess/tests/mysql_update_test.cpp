/*
 * Exercises the containers that collect column values for an update: a row finds its fields by
 * name or position, and a list finds its rows by key or position. Positions count from 1. A lookup
 * that misses returns null, while a removal that misses throws.
 */
#include "dbaccess/mysql_update.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quillory {
namespace {

using namespace std::string_literals;

TEST(MysqlUpdateFields, AddReplacesSameColumnWithoutRegardToCase) {
  MYSQL_UPDATE_FIELDS row;
  row.Add("a", "1"s);
  // The flag is set so that the replacing Add can be seen to start with a fresh, unmarked field.
  row.Add("b", "2"s).SetUpdated(true);
  MYSQL_UPDATE_FIELD& again = row.Add("B", "3"s);
  EXPECT_FALSE(again.Updated());
  ASSERT_EQ(row.Count(), 2);
  EXPECT_EQ(row.Item(1)->Name(), "a");
  EXPECT_EQ(row.Item(2)->Name(), "B");  // moved to the end
  EXPECT_EQ(std::get<std::string>(row.Item("b")->Value()), "3");
  EXPECT_EQ(row.Item("c"), nullptr);
  EXPECT_EQ(row.Item(3), nullptr);
  EXPECT_EQ(row.Item(0), nullptr);
}

TEST(MysqlUpdate, KeyedEntriesAreReusedUnkeyedAppended) {
  MYSQL_UPDATE list;
  MYSQL_UPDATE_FIELDS& r5 = list.Add(5);
  r5.Add("x", int64_t{1});
  EXPECT_EQ(&list.Add(5), &r5);
  // Key 0 means no key, so both calls append an entry and the count becomes 3. The reference r5
  // must stay valid while the list grows.
  list.Add(0);
  list.Add(0).Add("y", 2.0);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Item(5, true), &r5);
  EXPECT_EQ(list.Item(1, false), &r5);
  EXPECT_EQ(list.Item(3, false)->Count(), 1);
  EXPECT_EQ(list.Item(4, true), nullptr);
  EXPECT_EQ(list.Item(4, false), nullptr);

  list.Remove(5, true);
  EXPECT_EQ(list.Item(5, true), nullptr);
  EXPECT_EQ(list.Count(), 2);
  // With false the number is a position. Two entries are left, so this removes the second, and
  // repeating the call below finds no position 2 and throws.
  list.Remove(2, false);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_THROW(list.Remove(5, true), std::out_of_range);
  EXPECT_THROW(list.Remove(2, false), std::out_of_range);
}

}  // namespace
}  // namespace quillory
