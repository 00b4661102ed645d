// The threads OpenEXR compresses blocks of lines on: a pool of the driver's own, installed as
// the library's global thread pool.
//
// The library's own pool reports a finished task to its group with an atomic counter of its
// own build. The library waits for every task of a write before it frees its line buffers,
// also when the write fails, but a race detector that does not see inside the library
// (ThreadSanitizer and an uninstrumented OpenEXR) cannot tell: it takes the freeing for a race
// with the tasks' last copies into those buffers. This pool reports each finished task under
// a mutex of the driver's, which makes the order visible, so that only a real race (a frame
// freed while a task still reads it) would be reported.
#pragma once

namespace corvane::driver {

// The pool's number of threads: one per available processor.
int exrTaskPoolThreads();

// Installs the pool (once; later calls return at once) and returns its number of threads.
int useExrTaskPool();

}  // namespace corvane::driver
