/*
 * Builds the text of a tab load: the summary keys return their fixed statements, and every other
 * key is checked against its fixed headers before the column list, ordering column and limit are
 * put together.
 */
#include "table_query.h"
#include "line_sink.h"

#include "pq_handles.h"
#include "summary_statements.h"
#include "table_headers.h"

#include <algorithm>

namespace zelq::sheafpanel {

namespace {

std::string limit_clause(std::optional<int> limit_rows) {
    // No limit and a limit of 0 both mean the whole result, so 0 never reaches the text.
    if (!limit_rows || *limit_rows == 0) {
        return {};
    }
    return " LIMIT " + std::to_string(*limit_rows);
}

}  // namespace

std::string build_table_query(const std::string& table_name, const std::vector<std::string>& column_names,
                              std::optional<int> limit_rows, bool order_desc) {
    if (table_name == "database_overview") {
        return summary_statements::DATABASE_OVERVIEW;
    }
    if (table_name == "table_sizes") {
        return summary_statements::TABLE_SIZES + limit_clause(limit_rows);
    }
    if (table_name == "chunks") {
        return summary_statements::CHUNKS + limit_clause(limit_rows);
    }

    const std::optional<HeaderList> headers = table_headers_of(table_name);
    if (!headers) {
        throw LoadRefused("未知的表格: " + table_name);
    }
    const std::vector<std::string> known = header_column_names(*headers);

    std::string columns;
    // With an empty list the loop below adds nothing, so the statement reads SELECT *.
    if (column_names.empty()) {
        zelq::print_output_line("警告：" + table_name + " 表没有预定义列名，使用 SELECT *");
        columns = "*";
    }
    for (const std::string& name : column_names) {
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            throw LoadRefused("未知的列: " + table_name + "." + name);
        }
        if (!columns.empty()) {
            columns += ", ";
        }
        columns += quote_identifier(name);
    }

    // For tsdata loaded descending with limit 100, the text ends in ORDER BY the quoted time_stamp
    // DESC LIMIT 100.
    return "SELECT " + columns + " FROM public." + quote_identifier(table_name) + " ORDER BY " +
           quote_identifier(ordering_column_of(table_name)) + (order_desc ? " DESC" : " ASC") +
           limit_clause(limit_rows);
}

}  // namespace zelq::sheafpanel
