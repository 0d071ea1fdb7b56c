// pagegrid benchmark: the cost of showing a page must not grow with the table. Prints, from
// one run (no database needed; offscreen unless QT_QPA_PLATFORM says otherwise):
//   - the first paint after set_table_data (a grab of the widget) and a page change (next page
//     and its grab) on 100,000 rows, each as a ratio to the same on 1,000 rows (median times);
//   - set_table_data of 100,000 rows (handed as a copy, as the workspace does) as a ratio to
//     copying the rows into a plain vector;
//   - the peak heap growth while the 100,000-row table is filled, painted and paged, as a
//     ratio to the rows' own size (every allocation of the process is counted).
// ZELQ_BENCH_REPEATS (default 15) sets the number of timed runs of each kind.

#include "paginated_table_widget.h"

#include <QApplication>
#include <QPixmap>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

// Live and peak heap bytes of the whole process, counted by the operators below.
std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};

void count_allocation(void* block) {
    if (block == nullptr)
        return;
    const long long now = live_bytes += static_cast<long long>(malloc_usable_size(block));
    long long peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}

void count_release(void* block) {
    if (block != nullptr)
        live_bytes -= static_cast<long long>(malloc_usable_size(block));
}

}  // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    count_allocation(block);
    return block;
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void operator delete(void* block) noexcept {
    count_release(block);
    std::free(block);
}
void operator delete[](void* block) noexcept {
    ::operator delete(block);
}
void operator delete(void* block, std::size_t) noexcept {
    ::operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    ::operator delete(block);
}

namespace {

using zelq::pagegrid::CellValue;
using zelq::pagegrid::PaginatedTableWidget;
using zelq::pagegrid::Row;
using zelq::pagegrid::Rows;
using Clock = std::chrono::steady_clock;

const QStringList TAG_HEADERS = {"tag_id\n[PK] integer",   "tag_name\ntext",          "description\njsonb",
                                 "is_deleted\nboolean",    "source_id\ninteger",      "metric_id\ninteger",
                                 "unit_id\ninteger",       "created_at\ntimestamptz", "path\nltree",
                                 "protocol\nprotocol_enum"};

// Rows shaped like the display strings of the tags table.
Rows tag_rows(int count) {
    Rows rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 1; i <= count; ++i) {
        const std::string id = std::to_string(i);
        rows.push_back(Row{
            CellValue(id),
            CellValue("Plant_A.Line_" + std::to_string(i % 40) + ".Tag_" + id),
            CellValue(R"({"desc":"温度传感器 )" + id + R"(","unit":"℃","range":[0,150]})"),
            CellValue(i % 17 == 0 ? "true" : "false"),
            CellValue(std::to_string(i % 50)),
            CellValue(std::to_string(i % 300)),
            CellValue(std::to_string(i % 12)),
            CellValue("2024-05-01 13:45:09"),
            CellValue("plant_a.line_" + std::to_string(i % 40) + ".device_" + std::to_string(i % 700)),
            CellValue(i % 3 == 0 ? "modbus_tcp" : "opc_ua"),
        });
    }
    return rows;
}

// The heap bytes that `rows` own (vectors and strings beyond the small-string buffer).
long long rows_own_bytes(const Rows& rows) {
    long long bytes = static_cast<long long>(rows.capacity() * sizeof(Row));
    for (const Row& row : rows) {
        bytes += static_cast<long long>(row.capacity() * sizeof(CellValue));
        for (const CellValue& cell : row) {
            if (cell.is_text() && cell.text().capacity() > 15)
                bytes += static_cast<long long>(cell.text().capacity() + 1);
        }
    }
    return bytes;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct PaintTimes {
    double first_paint = 0;
    double page_change = 0;
};

// Median times of the first grab after set_table_data and of next page + grab.
PaintTimes paint_times(const Rows& rows, int repeats) {
    PaginatedTableWidget widget(TAG_HEADERS);
    widget.resize(1200, 700);
    std::vector<double> first, change;
    for (int run = 0; run < repeats; ++run) {
        widget.clear_data();
        widget.set_table_data(rows);
        auto start = Clock::now();
        const QPixmap shown = widget.grab();
        first.push_back(seconds_since(start));
        start = Clock::now();
        widget.next_page();
        const QPixmap next = widget.grab();
        change.push_back(seconds_since(start));
    }
    return {median(first), median(change)};
}

struct FillTimes {
    double set_table_data = 0;
    double plain_copy = 0;
};

// Median times of set_table_data (the widget handed a copy, as the workspace does, on an
// empty widget) and of copying the rows into a plain vector. The two take turns, each after
// the same amount of memory was freed, so that the allocator serves both alike.
FillTimes fill_times(const Rows& rows, int repeats) {
    PaginatedTableWidget widget(TAG_HEADERS);
    widget.resize(1200, 700);
    std::vector<double> set, copy;
    for (int run = 0; run < repeats; ++run) {
        auto time_copy = [&] {
            const auto start = Clock::now();
            Rows plain = rows;
            copy.push_back(seconds_since(start));
        };
        auto time_set = [&] {
            widget.clear_data();
            const auto start = Clock::now();
            widget.set_table_data(rows);
            set.push_back(seconds_since(start));
            widget.clear_data();
        };
        if (run % 2 == 0) {
            time_copy();
            time_set();
        } else {
            time_set();
            time_copy();
        }
    }
    return {median(set), median(copy)};
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const char* repeats_text = std::getenv("ZELQ_BENCH_REPEATS");
    const int repeats = std::max(3, repeats_text != nullptr ? std::atoi(repeats_text) : 15);
    constexpr int SMALL = 1'000;
    constexpr int LARGE = 100'000;

    const Rows small = tag_rows(SMALL);
    const Rows large = tag_rows(LARGE);
    paint_times(small, 3);  // warm up fonts, styles and glyph caches

    const PaintTimes small_times = paint_times(small, repeats);
    const PaintTimes large_times = paint_times(large, repeats);
    const FillTimes fill = fill_times(large, repeats);

    // Memory: the widget and Qt's caches exist before the count starts; the rows are built
    // and moved into the widget, which is then painted and paged.
    long long table_peak = 0;
    long long own = 0;
    {
        PaginatedTableWidget widget(TAG_HEADERS);
        widget.resize(1200, 700);
        widget.set_table_data(tag_rows(SMALL));
        widget.grab();
        widget.next_page();
        widget.grab();
        widget.clear_data();
        const long long before = live_bytes.load();
        peak_bytes = before;
        Rows rows = tag_rows(LARGE);
        own = rows_own_bytes(rows);
        widget.set_table_data(std::move(rows));
        widget.grab();
        for (int page = 0; page < 20; ++page) {
            widget.next_page();
            widget.grab();
        }
        widget.goto_page(widget.get_total_pages());
        widget.grab();
        table_peak = peak_bytes.load() - before;
    }

    std::printf("pagegrid benchmark (%d rows against %d, %d columns, median of %d runs)\n", LARGE, SMALL,
                static_cast<int>(TAG_HEADERS.size()), repeats);
    std::printf("  first paint after set_table_data: %.2f ms against %.2f ms, ratio %.2f (goal <= 1.5)\n",
                large_times.first_paint * 1e3, small_times.first_paint * 1e3,
                large_times.first_paint / small_times.first_paint);
    std::printf("  page change (next page + paint):  %.2f ms against %.2f ms, ratio %.2f (goal <= 1.5)\n",
                large_times.page_change * 1e3, small_times.page_change * 1e3,
                large_times.page_change / small_times.page_change);
    std::printf("  set_table_data of %d rows: %.2f ms against %.2f ms for a plain copy, ratio %.2f (goal <= 2)\n",
                LARGE, fill.set_table_data * 1e3, fill.plain_copy * 1e3, fill.set_table_data / fill.plain_copy);
    std::printf("  peak heap growth of the %d-row table: %.1f MB against %.1f MB of rows, ratio %.2f (goal <= 2)\n",
                LARGE, static_cast<double>(table_peak) / 1e6, static_cast<double>(own) / 1e6,
                static_cast<double>(table_peak) / static_cast<double>(own));
    return 0;
}
