#include "sample_array.h"

#include "messages.h"
#include "streamrail_error.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace zelq::streamrail {

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
// Columns from this size on are placed in fresh memory marked for huge pages.
constexpr std::size_t LARGE_COLUMN = 4 * HUGE_PAGE;

// Large columns are touched page by page as they fill; with 2 MiB pages that costs one fault
// where 4 KiB pages cost 512.
void advise_huge_pages(void* data, std::size_t bytes) noexcept {
#ifdef __linux__
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (first + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t end = (first + bytes) & ~(HUGE_PAGE - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

template <class T>
void reserve_column(std::vector<T>& column, std::size_t capacity) {
    if (capacity <= column.capacity()) {
        return;
    }
    if (capacity * sizeof(T) < LARGE_COLUMN) {
        column.reserve(capacity);
        return;
    }
    // The new block is advised before the old elements are copied in, so no page of it is
    // touched before.
    std::vector<T> larger;
    larger.reserve(capacity);
    advise_huge_pages(larger.data(), capacity * sizeof(T));
    larger.insert(larger.end(), column.begin(), column.end());
    column.swap(larger);
}

}  // namespace

SampleArray::SampleArray(std::size_t count) {
    resize(count);
}

void SampleArray::reserve(std::size_t count) {
    reserve_column(time_stamp, count);
    reserve_column(tag_id, count);
    reserve_column(value, count);
}

void SampleArray::resize(std::size_t count) {
    reserve(count);
    time_stamp.resize(count);
    tag_id.resize(count);
    value.resize(count);
}

void SampleArray::clear() noexcept {
    time_stamp.clear();
    tag_id.clear();
    value.clear();
}

void SampleArray::check_columns() const {
    if (!columns_consistent()) {
        throw StreamrailError(ErrorKind::invalid_value,
                              std::string(messages::COLUMNS_INCONSISTENT) + std::to_string(time_stamp.size()) + "/" +
                                  std::to_string(tag_id.size()) + "/" + std::to_string(value.size()));
    }
}

TsdataRecord SampleArray::at(std::size_t index) const {
    if (index >= size()) {
        throw std::out_of_range("SampleArray::at: index " + std::to_string(index) + " past " + std::to_string(size()) +
                                " samples");
    }
    return (*this)[index];
}

namespace {
template <class T>
bool same_column_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}
}  // namespace

bool same_bits(const SampleArray& a, const SampleArray& b) noexcept {
    return same_column_bits(a.time_stamp, b.time_stamp) && same_column_bits(a.tag_id, b.tag_id) &&
           same_column_bits(a.value, b.value);
}

}  // namespace zelq::streamrail
