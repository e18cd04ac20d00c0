#include "helper/helper_checks_pause.h"

#include <atomic>

namespace {
std::atomic<int> pauses{0};
}  // namespace

HelperChecksPause::HelperChecksPause() {
    ++pauses;
}

HelperChecksPause::~HelperChecksPause() {
    --pauses;
}

bool HelperChecksPause::active() {
    return pauses.load() > 0;
}
