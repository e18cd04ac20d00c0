#include "platform/darwin/core_foundation.h"

namespace darwin::cf {

Object::~Object() = default;

const void* retain(const void* object) {
    static_cast<const Object*>(object)->references_.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void release(const void* object) {
    const auto* o = static_cast<const Object*>(object);
    if (o->references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete o;
}

long retainCount(const void* object) {
    return static_cast<const Object*>(object)->references_.load(std::memory_order_relaxed);
}

}  // namespace darwin::cf
