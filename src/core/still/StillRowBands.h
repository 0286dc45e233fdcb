#pragma once

#include <cstdint>
#include <functional>

namespace vorlith {

// Runs per-row pixel work of the still renderer over bands of rows, side by side on the
// renderer's own threads and the calling thread. Bands start at multiples of `rowsPerBand`
// whatever the number of threads, so work that keeps one partial result per band and
// combines them in band order gives the same bits on one thread as on many.
class StillRowBands {
public:
    static constexpr std::int64_t rowsPerBand = 16;
    // The most threads one call uses, the caller included.
    static constexpr unsigned maximumThreads = 8;

    // Up to `threads` threads (the caller included; 1 runs everything on the caller, in
    // band order). The default is what the machine has, within `maximumThreads`.
    explicit StillRowBands(unsigned threads = defaultThreads());

    static unsigned defaultThreads();
    unsigned threads() const { return threads_; }

    // The index of the band holding a row, and the number of bands of rows [0, rows).
    static std::int64_t bandOf(std::int64_t row) { return row / rowsPerBand; }
    static std::int64_t bandCount(std::int64_t rows) { return (rows + rowsPerBand - 1) / rowsPerBand; }

    // Calls `work(first, end)` for each band's part of the rows [first, end) (row numbers
    // from 0), at most once per band, and returns when every call has returned. `work`
    // must only touch what its rows own. The first exception a call throws is rethrown
    // here once all calls are over.
    void run(std::int64_t first, std::int64_t end, const std::function<void(std::int64_t, std::int64_t)>& work) const;

private:
    unsigned threads_;
};

}  // namespace vorlith
