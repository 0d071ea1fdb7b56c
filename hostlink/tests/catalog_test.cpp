// Catalog introspection and the connection test.
#include "hostlink_test_support.h"

namespace zelq::hostlink {
namespace {

using namespace zelq::hostlink::test;
using zelq::testing::ScratchDatabase;

// Each test gets a scratch database containing a shop schema with one table and one view over it.
class Catalog : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = handle_on(database_.name());
        connect_quietly(*handle_);
        handle_->execute_query("CREATE SCHEMA shop");
        handle_->execute_query(
            "CREATE TABLE shop.orders (id integer PRIMARY KEY, note text, placed timestamptz NOT NULL DEFAULT now())");
        handle_->execute_query("CREATE VIEW shop.archive AS SELECT id FROM shop.orders");
    }

    ScratchDatabase database_;
    std::shared_ptr<PostgreSQLConnection> handle_;
};

TEST_F(Catalog, TablesAndViewsOfASchemaByName) {
    // Entries are sorted by name, so the view "archive" comes before the table "orders", each
    // reported with its type.
    const std::vector<table_entry> tables = handle_->get_table_info("shop");
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].name, "archive");
    EXPECT_EQ(tables[0].type, "VIEW");
    EXPECT_EQ(tables[0].schema, "shop");
    EXPECT_EQ(tables[1].name, "orders");
    EXPECT_EQ(tables[1].type, "BASE TABLE");
    // A missing schema gives an empty list, not an error.
    EXPECT_TRUE(handle_->get_table_info("no_such_schema").empty());
}

TEST_F(Catalog, DefaultSchemaIsPublic) {
    // With no argument only public is searched. global_retention_config is expected to be present
    // there in every scratch database.
    const std::vector<table_entry> tables = handle_->get_table_info();
    bool found = false;
    for (const table_entry& table : tables) {
        EXPECT_EQ(table.schema, "public");
        found = found || table.name == "global_retention_config";
    }
    EXPECT_TRUE(found);
}

TEST_F(Catalog, ColumnsInOrderWithNullabilityAndDefaults) {
    // Columns come in declaration order. default_value is nullopt when no default is set, and
    // otherwise holds the default's text, here "now()".
    const std::vector<column_entry> columns = handle_->get_column_info("orders", "shop");
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].name, "id");
    EXPECT_EQ(columns[0].type, "integer");
    EXPECT_FALSE(columns[0].nullable);
    EXPECT_FALSE(columns[0].default_value.has_value());
    EXPECT_EQ(columns[1].name, "note");
    EXPECT_TRUE(columns[1].nullable);
    EXPECT_EQ(columns[2].name, "placed");
    // Here the type is the long SQL name, while execute_query reports the short "timestamptz".
    EXPECT_EQ(columns[2].type, "timestamp with time zone");
    EXPECT_FALSE(columns[2].nullable);
    EXPECT_EQ(columns[2].default_value, std::optional<std::string>("now()"));
    // Names are compared as stored.
    EXPECT_TRUE(handle_->get_column_info("ORDERS", "shop").empty());
    EXPECT_TRUE(handle_->get_column_info("missing", "shop").empty());
}

TEST_F(Catalog, ConnectionTestReadsTheServer) {
    // The version, database, user and server time are all read from the server over the handle's
    // connection.
    const connection_test_record record = handle_->test_connection();
    EXPECT_TRUE(starts_with(record.version, "PostgreSQL ")) << record.version;
    EXPECT_EQ(record.database, database_.name());
    EXPECT_EQ(record.user, zelq::testing::test_server().user);
    EXPECT_FALSE(record.server_time.empty());
    EXPECT_TRUE(record.connected);
}

}  // namespace
}  // namespace zelq::hostlink
