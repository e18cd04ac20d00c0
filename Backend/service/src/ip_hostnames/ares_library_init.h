#pragma once

// c-ares' process-wide initialisation, done once per object and undone when
// the object goes.
class AresLibraryInit {
public:
    AresLibraryInit() = default;
    ~AresLibraryInit();
    AresLibraryInit(const AresLibraryInit&) = delete;
    AresLibraryInit& operator=(const AresLibraryInit&) = delete;

    void init();
    bool initialized() const { return initialized_; }
    bool failed() const { return failed_; }

private:
    bool initialized_ = false;
    bool failed_ = false;
};
