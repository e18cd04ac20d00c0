#include "ares_library_init.h"

#include <ares.h>

#include "logger/logger.h"

AresLibraryInit::~AresLibraryInit() {
    if (initialized_) ares_library_cleanup();
}

void AresLibraryInit::init() {
    if (initialized_ || failed_) return;
    const int status = ares_library_init(ARES_LIB_INIT_ALL);
    if (status == ARES_SUCCESS) {
        initialized_ = true;
    } else {
        LOG->error("ares_library_init failed: {}", ares_strerror(status));
        failed_ = true;
    }
}
