#include "common/utils/utils.h"
#include "platform/darwin/core_foundation.h"

void Utils::CFRelease(const void* object) {
    if (object) darwin::cf::release(object);
}
