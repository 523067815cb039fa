// Per-sample work on a large image, spread over threads by rows. Each range
// does exactly what one pass over it would, so the result does not depend
// on how the rows are split.
#pragma once

#include <cstddef>
#include <functional>

// Calls work(begin, end) once for each of disjoint row ranges that together
// cover 0..rows, on up to `threads` threads at once. With 0, as many as the
// work pays for (`samplesPerRow` is its size a row), at most the process's
// limit. Every range is done before it returns; an exception thrown by
// `work` is rethrown here once all have ended.
void ForEachRowRange(size_t rows, size_t samplesPerRow, unsigned threads,
                     const std::function<void(size_t begin, size_t end)>& work);

// The most threads ForEachRowRange chooses by itself; 0, the default, is
// every core. For processes that share the cores.
void LimitRowThreads(unsigned threads);
