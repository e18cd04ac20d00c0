#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ip_hostnames/ares_library_init.h"

struct ares_channeldata;
struct hostent;

// Resolves a list of host names to IPv4 addresses with c-ares on a worker
// thread of its own, and calls one result callback once every name of the
// list has finished. A new list cancels the batch in progress.
//
// One lock guards everything. The worker waits for answers without it and
// takes it to let c-ares process them, so completions, and the result
// callback, run with it held: the callback must not call back in here, and
// any lock it takes ranks after this one. A caller that changes the batch
// first cuts the worker's wait short, so the worker never waits on sockets
// of a batch that has gone.
class DnsResolver {
public:
    struct HostInfo {
        std::string name;
        std::vector<std::string> addresses;  // in the answer's order; empty on failure
        bool failed = false;
    };
    using Results = std::map<std::string, HostInfo>;
    using Callback = std::function<void(Results)>;

    DnsResolver();
    ~DnsResolver();
    DnsResolver(const DnsResolver&) = delete;
    DnsResolver& operator=(const DnsResolver&) = delete;

    void setResolveDomainsCallbackHandler(Callback callback);
    void resolveDomains(const std::vector<std::string>& names);
    void cancelAll();
    // Cancels the batch and joins the worker; the owner calls it before the end.
    void stop();

private:
    struct Lookup;
    static void aresLookupFinishedCallback(void* arg, int status, int timeouts, hostent* host);
    void finished(const std::string& name, int status, hostent* host);
    void threadFunc();
    bool step(std::unique_lock<std::mutex>& lock);
    void cancelLocked();
    void interruptWait();

    Callback callback_;
    bool stopped_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    AresLibraryInit library_;
    ares_channeldata* channel_ = nullptr;
    uint64_t batch_ = 0;  // changes whenever the channel is replaced or cancelled
    Results results_;
    std::set<std::string> pending_;
    int wakeFd_ = -1;  // written to end the worker's wait for answers
    std::thread worker_;
};
