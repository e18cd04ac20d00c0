#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "logger/log_helper.h"

// Collects what LogHelper statements would have logged while the fixture lives.
class LogCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        lines().clear();
        log_capture::setHook(&LogCaptureTest::record);
    }
    void TearDown() override { log_capture::setHook(nullptr); }

    static std::vector<log_capture::Line>& lines() {
        static std::vector<log_capture::Line> captured;
        return captured;
    }

private:
    static void record(const log_capture::Line& line) {
        static std::mutex mutex;
        std::lock_guard<std::mutex> lock(mutex);
        lines().push_back(line);
    }
};
