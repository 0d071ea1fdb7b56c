#pragma once

#include <cstddef>
#include <string>

// Page arithmetic of the paginated table view; pages count from 1.
namespace zelq::pagegrid {

// ceil(row_count / rows_per_page), never below 1: 0 rows give 1 page, 21 rows at 20 give 2.
int total_pages_for(std::size_t row_count, int rows_per_page);

// The half-open range [first, last) of row positions on `page`, cut at the end of the data;
// empty (first == last) for a page beyond the data or below 1.
struct PageRange {
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t size() const { return last - first; }
};
PageRange page_range(std::size_t row_count, int page, int rows_per_page);

// The page bar's position text: "第 2 页 / 共 13 页 (总计 250 条记录)".
std::string page_label_text(int current_page, int total_pages, std::size_t row_count);

}  // namespace zelq::pagegrid
