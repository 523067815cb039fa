// Every byte of a buffer through calls that may each move only part of it:
// reads and writes of files, pipes and sockets.
#pragma once

#include <cstddef>
#include <cstdint>

// Calls `step(done, left)` until `size` bytes have moved. Each call moves
// some of the `left` bytes from byte `done` on and answers how many; 0 to
// be called again (a call that a signal interrupted), or -1 when no more
// can move, which answers false.
template <class Step>
bool MoveEveryByte(size_t size, Step step) {
  for (size_t done = 0; done < size;) {
    const int64_t moved = step(done, size - done);
    if (moved < 0) return false;
    done += static_cast<size_t>(moved);
  }
  return true;
}
