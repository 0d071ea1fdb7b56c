#include "sample_order.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <limits>
#include <numeric>
#include <vector>

#include <sys/mman.h>

namespace zelq::bundlesave {

using zelq::streamrail::SampleArray;

namespace {

constexpr int kDigitBits = 11;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;

std::uint64_t bits_of(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The double's bits as an unsigned number in the double's order (NaN aside).
std::uint64_t ordered_bits(double value) {
    const std::uint64_t bits = bits_of(value);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// The order of two samples of equal time stamp.
bool tie_less(const SampleArray& samples, std::size_t a, std::size_t b) {
    if (samples.tag_id[a] != samples.tag_id[b])
        return samples.tag_id[a] < samples.tag_id[b];
    return bits_of(samples.value[a]) < bits_of(samples.value[b]);
}

bool in_order(const SampleArray& samples) {
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const std::uint64_t before = ordered_bits(samples.time_stamp[i - 1]);
        const std::uint64_t here = ordered_bits(samples.time_stamp[i]);
        if (here < before || (here == before && tie_less(samples, i, i - 1)))
            return false;
    }
    return true;
}

// Uninitialised working memory for `size` elements, mapped apart from the heap and advised
// for huge pages: it is written before it is read, a fresh 4 KiB page costs a fault each, and
// unmapping gives it back at once (a heap block would stay with the process).
template <typename T>
class WorkingColumn {
public:
    explicit WorkingColumn(std::size_t size) : bytes_(std::max<std::size_t>(size, 1) * sizeof(T)) {
        void* data = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data == MAP_FAILED)
            throw std::bad_alloc();
        ::madvise(data, bytes_, MADV_HUGEPAGE);
        data_ = static_cast<T*>(data);
    }
    ~WorkingColumn() {
        if (data_ != nullptr)
            ::munmap(data_, bytes_);
    }
    WorkingColumn(WorkingColumn&& other) noexcept
        : bytes_(std::exchange(other.bytes_, 0)), data_(std::exchange(other.data_, nullptr)) {}
    WorkingColumn(const WorkingColumn&) = delete;
    WorkingColumn& operator=(const WorkingColumn&) = delete;
    WorkingColumn& operator=(WorkingColumn&&) = delete;

    T* data() const { return data_; }
    T& operator[](std::size_t i) const { return data_[i]; }
    void swap(WorkingColumn& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(bytes_, other.bytes_);
    }

private:
    std::size_t bytes_;
    T* data_ = nullptr;
};

// Puts column[i] = old column[order[i]], through one working copy.
template <typename T, typename Position>
void gather(std::vector<T>& column, const WorkingColumn<Position>& order) {
    WorkingColumn<T> old(column.size());
    std::memcpy(old.data(), column.data(), column.size() * sizeof(T));
    for (std::size_t i = 0; i < column.size(); ++i)
        column[i] = old[order[i]];
}

// The positions of the samples in their order: a stable radix sort on the time stamps' bits
// above their smallest, then each run of equal time stamps by tag and value.
template <typename Position>
WorkingColumn<Position> sorted_positions(const SampleArray& samples) {
    const std::size_t n = samples.size();
    WorkingColumn<std::uint64_t> keys(n);
    WorkingColumn<Position> order(n);
    std::uint64_t low = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t high = 0;
    for (std::size_t i = 0; i < n; ++i) {
        keys[i] = ordered_bits(samples.time_stamp[i]);
        low = std::min(low, keys[i]);
        high = std::max(high, keys[i]);
        order[i] = static_cast<Position>(i);
    }
    for (std::size_t i = 0; i < n; ++i)
        keys[i] -= low;
    WorkingColumn<std::uint64_t> next_keys(n);
    WorkingColumn<Position> next_order(n);
    std::vector<std::size_t> start(kBuckets);
    for (int shift = 0; shift < 64 && ((high - low) >> shift) != 0; shift += kDigitBits) {
        std::fill(start.begin(), start.end(), 0);
        for (std::size_t i = 0; i < n; ++i)
            ++start[(keys[i] >> shift) & (kBuckets - 1)];
        if (*std::max_element(start.begin(), start.end()) == n)
            continue;  // one digit for all: this pass would move nothing
        std::size_t position = 0;
        for (auto& bucket : start) {
            const std::size_t count = bucket;
            bucket = position;
            position += count;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t to = start[(keys[i] >> shift) & (kBuckets - 1)]++;
            next_keys[to] = keys[i];
            next_order[to] = order[i];
        }
        keys.swap(next_keys);
        order.swap(next_order);
    }
    for (std::size_t first = 0; first < n;) {
        std::size_t last = first + 1;
        while (last < n && keys[last] == keys[first])
            ++last;
        if (last - first > 1) {
            std::sort(order.data() + first, order.data() + last,
                      [&samples](Position a, Position b) { return tie_less(samples, a, b); });
        }
        first = last;
    }
    return order;
}

template <typename Position>
void apply_order(SampleArray& samples, const WorkingColumn<Position>& order) {
    gather(samples.time_stamp, order);
    gather(samples.tag_id, order);
    gather(samples.value, order);
}

}  // namespace

void order_samples(SampleArray& samples) {
    samples.check_columns();
    if (samples.size() < 2 || in_order(samples))
        return;
    if (samples.size() > std::numeric_limits<std::uint32_t>::max()) {
        apply_order(samples, sorted_positions<std::uint64_t>(samples));
        return;
    }
    apply_order(samples, sorted_positions<std::uint32_t>(samples));
}

}  // namespace zelq::bundlesave
