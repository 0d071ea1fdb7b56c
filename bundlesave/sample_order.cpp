#include "sample_order.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <utility>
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

// Working memory at most this large is kept by the thread for its next sort: an export sorts
// thousands of small chunks one after another, and mapping, faulting in and unmapping fresh
// memory for each (with the other threads' TLBs flushed at every unmap) cost more than sorting.
constexpr std::size_t kKeptBytes = std::size_t{8} << 20;

struct KeptBlock {
    std::unique_ptr<unsigned char[]> data;
    std::size_t bytes = 0;
};
thread_local KeptBlock kept_block;

// Uninitialised working memory of one sort: the thread's kept block when it is small enough,
// else memory mapped apart from the heap and advised for huge pages, given back at once (a heap
// block would stay with the process).
class Workspace {
public:
    explicit Workspace(std::size_t bytes) {
        bytes = std::max<std::size_t>(bytes, 1);
        if (bytes <= kKeptBytes) {
            if (kept_block.bytes < bytes) {
                kept_block.data.reset();
                kept_block.bytes = 0;
                kept_block.data.reset(new unsigned char[bytes]);
                kept_block.bytes = bytes;
            }
            data_ = kept_block.data.get();
            return;
        }
        void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data == MAP_FAILED)
            throw std::bad_alloc();
        ::madvise(data, bytes, MADV_HUGEPAGE);
        data_ = static_cast<unsigned char*>(data);
        mapped_ = bytes;
    }
    ~Workspace() {
        if (mapped_ != 0)
            ::munmap(data_, mapped_);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    template <typename T>
    T* at(std::size_t offset) const {
        return reinterpret_cast<T*>(data_ + offset);
    }

private:
    unsigned char* data_ = nullptr;
    std::size_t mapped_ = 0;
};

// Puts column[i] = old column[order[i]], through `copy` (room for the column).
template <typename T, typename Position>
void gather(std::vector<T>& column, const Position* order, T* copy) {
    std::memcpy(copy, column.data(), column.size() * sizeof(T));
    for (std::size_t i = 0; i < column.size(); ++i)
        column[i] = copy[order[i]];
}

// The positions of the samples in their order: a stable radix sort on the time stamps' bits
// above their smallest (less the low bits they all share), then each run of equal time stamps
// by tag and value. `keys` and `next_keys` hold n keys, `order` and `next_order` n positions;
// returns the one of these two that holds the order.
template <typename Position>
Position* sorted_positions(const SampleArray& samples, std::uint64_t* keys, std::uint64_t* next_keys, Position* order,
                           Position* next_order) {
    const std::size_t n = samples.size();
    std::uint64_t low = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = 0; i < n; ++i) {
        keys[i] = ordered_bits(samples.time_stamp[i]);
        low = std::min(low, keys[i]);
        order[i] = static_cast<Position>(i);
    }
    // Time stamps of whole seconds or minutes share many low bits.
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < n; ++i) {
        keys[i] -= low;
        any |= keys[i];
    }
    const int shared = any == 0 ? 0 : __builtin_ctzll(any);
    std::uint64_t high = 0;
    for (std::size_t i = 0; i < n; ++i) {
        keys[i] >>= shared;
        high = std::max(high, keys[i]);
    }
    std::vector<std::size_t> start(kBuckets);
    for (int shift = 0; shift < 64 && (high >> shift) != 0; shift += kDigitBits) {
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
        std::swap(keys, next_keys);
        std::swap(order, next_order);
    }
    const auto tie_order = [&samples](Position a, Position b) { return tie_less(samples, a, b); };
    for (std::size_t first = 0; first < n;) {
        std::size_t last = first + 1;
        while (last < n && keys[last] == keys[first])
            ++last;
        // Samples read tag after tag come in tie order already.
        if (last - first > 1 && !std::is_sorted(order + first, order + last, tie_order))
            std::sort(order + first, order + last, tie_order);
        first = last;
    }
    return order;
}

template <typename Position>
void sort_samples(SampleArray& samples) {
    const std::size_t n = samples.size();
    const std::size_t key_bytes = n * sizeof(std::uint64_t);
    Workspace workspace(2 * key_bytes + 2 * n * sizeof(Position));
    const Position* order = sorted_positions(
        samples, workspace.at<std::uint64_t>(0), workspace.at<std::uint64_t>(key_bytes),
        workspace.at<Position>(2 * key_bytes), workspace.at<Position>(2 * key_bytes + n * sizeof(Position)));
    // The keys are done with: their room takes each column's copy.
    gather(samples.time_stamp, order, workspace.at<double>(0));
    gather(samples.tag_id, order, workspace.at<std::int32_t>(0));
    gather(samples.value, order, workspace.at<double>(0));
}

}  // namespace

void order_samples(SampleArray& samples) {
    samples.check_columns();
    if (samples.size() < 2 || in_order(samples))
        return;
    if (samples.size() > std::numeric_limits<std::uint32_t>::max()) {
        sort_samples<std::uint64_t>(samples);
        return;
    }
    sort_samples<std::uint32_t>(samples);
}

}  // namespace zelq::bundlesave
