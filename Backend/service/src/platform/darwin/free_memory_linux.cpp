#include "free_memory.h"

#include <malloc.h>

namespace darwin {

void returnLargeBuffersAtOnce() {
    // A fixed threshold: glibc otherwise raises it after each large free,
    // so the next profile-sized buffers would stay in the heap.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

void returnFreeMemory() {
    ::malloc_trim(0);
}

}  // namespace darwin
