#include "import_test_support.h"


#include "npz_image.h"
#include "package_builder.h"
#include "test_server.h"

namespace zelq::bundleload::import_test {

std::string npz_bytes(const zelq::streamrail::SampleArray& samples) {
    return zelq::streamrail::NpzImage(samples).to_bytes();
}

void write_npz(const std::string& path, const zelq::streamrail::SampleArray& samples) {
    zelq::bundleload::test::write_file(path, npz_bytes(samples));
}

zelq::streamrail::SampleArray make_samples(double start, std::size_t count, double step, int tags) {
    zelq::streamrail::SampleArray samples;
    samples.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples.push_back(start + static_cast<double>(i) * step, static_cast<std::int32_t>(1 + i % tags),
                          static_cast<double>(i) * 0.1 + 0.123456789);
    }
    return samples;
}

std::string tsdata_index_count(PGconn* conn) {
    return zelq::testing::query_value(conn,
                                      "SELECT count(*) FROM pg_indexes WHERE tablename = 'tsdata' AND indexname IN "
                                      "('tsdata_pkey', 'idx_tsdata_latest', 'tsdata_time_stamp_idx')");
}

zelq::connection_params worker_params(const std::string& database, const std::string& password) {
    zelq::connection_params params = zelq::testing::login_for(database);
    params.password = password;
    return params;
}

zelq::connection_params worker_params(const std::string& database) {
    return zelq::testing::login_for(database);
}

zelq::line_sink LineRecorder::sink() {
    return [this](const std::string& line) {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(line);
    };
}

std::vector<std::string> LineRecorder::lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

std::string LineRecorder::text() const {
    std::string out;
    for (const auto& line : lines()) {
        if (!out.empty())
            out += '\n';
        out += line;
    }
    return out;
}

bool LineRecorder::contains(const std::string& line) const {
    for (const auto& candidate : lines()) {
        if (candidate == line)
            return true;
    }
    return false;
}

bool LineRecorder::contains_fragment(const std::string& fragment) const {
    return text().find(fragment) != std::string::npos;
}

}  // namespace zelq::bundleload::import_test
