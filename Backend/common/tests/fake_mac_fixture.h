#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/journal.h"
#include "state/services.h"
#include "state/table.h"

// Sandboxed tests: the simulated Mac's journal and state, fresh per test.
class FakeMacTest : public ::testing::Test {
protected:
    using Argv = std::vector<std::string>;

    void SetUp() override {
        ASSERT_TRUE(fakemac::insideSandbox()) << "this test runs only inside the sandbox";
        fakemac::clearJournal();
        fakemac::clearFaults();
    }

    // Argument vectors of the calls of one tool, in order.
    static std::vector<Argv> calls(const std::string& tool) {
        std::vector<Argv> out;
        for (const auto& call : fakemac::journal()) {
            if (call.tool == tool) out.push_back(call.args);
        }
        return out;
    }

    static fakemac::Service service(const std::string& name) {
        const auto s = fakemac::findService(name);
        EXPECT_TRUE(s.has_value()) << name;
        return s.value_or(fakemac::Service{});
    }

    static void fail(const std::string& tool, const Argv& pattern, const std::string& out = {}, int exitCode = 4,
                     int times = -1) {
        fakemac::addFault({tool, pattern, exitCode, out, {}, times});
    }
};
