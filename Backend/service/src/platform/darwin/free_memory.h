#pragma once

// What the daemon does so that a large request leaves no memory behind: on
// macOS the malloc zones' pressure relief; here glibc's allocator.
namespace darwin {

// From now on large buffers go back to the system as soon as they are freed,
// instead of staying in the heap for later use.
void returnLargeBuffersAtOnce();

// Gives the system back the free memory the allocator still holds.
void returnFreeMemory();

}  // namespace darwin
