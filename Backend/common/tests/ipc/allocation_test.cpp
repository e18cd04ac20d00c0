// The checked reader sizes its allocations by the bytes a payload holds,
// never by the lengths and counts it claims. This program replaces operator
// new to watch the largest single allocation of each load.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "common/ipc/request_loader.h"

namespace {
std::atomic<bool> gWatching{false};
std::atomic<size_t> gLargest{0};
}  // namespace

// GCC pairs the replaced operator new with free() below and warns; the pair
// is ours and matched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    if (gWatching.load(std::memory_order_relaxed) && size > gLargest.load(std::memory_order_relaxed))
        gLargest.store(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

using namespace ServiceCommunication;
using C = HelperCommand;

namespace {

size_t largestAllocation(HelperCommand command, const std::string& payload) {
    gLargest = 0;
    gWatching = true;
    loadRequest(static_cast<uint32_t>(command), payload);
    gWatching = false;
    return gLargest;
}

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(ProtocolAllocation, ClaimsBeyondThePayloadReserveNothing) {
    const std::pair<HelperCommand, std::string> claims[] = {
        {C::CHECK_FIREWALL_STATE, "0 0 1099511627776 abc"},
        {C::ADD_HOSTS, "0 0 1099511627776 abcd"},
        {C::DISABLE_DNS_TRAFFIC, "0 0 0 0 1099511627776 0 1 abcd"},
        {C::SPLIT_TUNNELING_SETTINGS, "0 0 0  0  1 1 0 0  0 0 1099511627776 0 0 "},
        {C::SEND_CONNECT_STATUS, "0 0 1 0 0 3 0 0 0  0  0  0 0 4294967296 0 0 "},
    };
    for (const auto& [command, payload] : claims) {
        SCOPED_TRACE(payload);
        // Nothing beyond the exception's message.
        EXPECT_LT(largestAllocation(command, payload), 256u);
    }
}

TEST(ProtocolAllocation, ValidRecordsCostAtMostAFewTimesTheirBytes) {
    // A long text costs its own bytes; a list of empty texts its elements.
    const std::string text = "0 0 100000 " + std::string(100000, 'x');
    EXPECT_LE(largestAllocation(C::CHECK_FIREWALL_STATE, text), text.size());

    const std::string list = "0 0 0  0  1 1 0 0  0 0 10000 0 " + repeat("0 ", 10000) + "0 0 0 0";
    EXPECT_LE(largestAllocation(C::SPLIT_TUNNELING_SETTINGS, list), 32 * list.size());
}
