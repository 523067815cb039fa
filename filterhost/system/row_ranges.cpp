/*
 * Splits rows into nearly equal, consecutive ranges and runs the work on new threads and on the
 * calling one, which takes the last range itself before joining the others. The process-wide limit
 * counts only when the caller passes 0 threads. The first exception caught is kept until the joins
 * are over, then rethrown to the caller.
 */
#include "row_ranges.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Below this many samples a thread's start costs more than it saves.
constexpr size_t kSamplesPerThread = size_t(1) << 19;

std::atomic<unsigned> rowThreadLimit{0};

}  // namespace

void LimitRowThreads(unsigned threads) { rowThreadLimit.store(threads); }

void ForEachRowRange(size_t rows, size_t samplesPerRow, unsigned threads,
                     const std::function<void(size_t, size_t)>& work) {
  if (rows == 0) return;
  size_t count = threads;
  if (count == 0) {
    unsigned limit = rowThreadLimit.load();
    if (limit == 0) limit = std::max(1u, std::thread::hardware_concurrency());
    count = std::min<size_t>(limit, std::max<size_t>(1, rows * samplesPerRow / kSamplesPerThread));
  }
  count = std::min(count, rows);
  if (count <= 1) {
    work(0, rows);
    return;
  }
  std::mutex lock;
  std::exception_ptr failure;
  // Nothing thrown may leave this: on a started thread it would end the process, and here it would
  // destroy threads not yet joined.
  auto run = [&](size_t begin, size_t end) {
    try {
      work(begin, end);
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> started;
  started.reserve(count - 1);
  size_t begin = 0;
  for (size_t i = 0; i < count; ++i) {
    // Multiplying first spreads the remainder: 10 rows in 4 ranges end at 2, 5, 7 and 10.
    const size_t end = rows * (i + 1) / count;
    bool done = false;
    if (i + 1 < count) {
      try {
        started.emplace_back(run, begin, end);
        done = true;
      } catch (const std::system_error&) {
        // No more threads to be had: this one does the range itself.
      }
    }
    if (!done) run(begin, end);
    begin = end;
  }
  for (std::thread& thread : started) thread.join();
  if (failure) std::rethrow_exception(failure);
}
