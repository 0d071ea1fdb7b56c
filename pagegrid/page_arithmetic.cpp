/*
 * Computes page counts, the row range of a page and the page bar's label for the paginated view.
 */
#include "page_arithmetic.h"

#include <algorithm>

namespace zelq::pagegrid {

int total_pages_for(std::size_t row_count, int rows_per_page) {
    // A page size below 1 is treated as 1, avoiding division by zero; 0 rows still give 1 page.
    const auto per_page = static_cast<std::size_t>(std::max(rows_per_page, 1));
    const std::size_t pages = (row_count + per_page - 1) / per_page;
    return static_cast<int>(std::max<std::size_t>(pages, 1));
}

PageRange page_range(std::size_t row_count, int page, int rows_per_page) {
    if (page < 1 || rows_per_page < 1)
        return {};
    const auto per_page = static_cast<std::size_t>(rows_per_page);
    // Page 3 at 20 rows starts at 40; with 45 rows, last is min(60, 45) = 45.
    const std::size_t first = static_cast<std::size_t>(page - 1) * per_page;
    if (first >= row_count)
        return {row_count, row_count};
    return {first, std::min(first + per_page, row_count)};
}

std::string page_label_text(int current_page, int total_pages, std::size_t row_count) {
    return "第 " + std::to_string(current_page) + " 页 / 共 " + std::to_string(total_pages) + " 页 (总计 " +
           std::to_string(row_count) + " 条记录)";
}

}  // namespace zelq::pagegrid
