#include "dns_resolver.h"

#include <ares.h>
#include <netdb.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "logger/logger.h"

// What c-ares hands back to a completion: the resolver and the name asked for.
struct DnsResolver::Lookup {
    DnsResolver* resolver;
    std::string name;
};

DnsResolver::DnsResolver() {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    library_.init();
    worker_ = std::thread([this] { threadFunc(); });
}

DnsResolver::~DnsResolver() {
    if (!stopped_) stop();
    if (channel_) ares_destroy(channel_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void DnsResolver::interruptWait() {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void DnsResolver::setResolveDomainsCallbackHandler(Callback callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
}

void DnsResolver::resolveDomains(const std::vector<std::string>& names) {
    interruptWait();
    std::lock_guard<std::mutex> lock(mutex_);
    if (channel_) {
        // Completions of the old batch arrive as cancelled and are dropped.
        ares_cancel(channel_);
        ares_destroy(channel_);
        channel_ = nullptr;
    }
    pending_.clear();
    results_.clear();

    ares_options options{};
    options.tries = 3;
    const int status = ares_init_options(&channel_, &options, ARES_OPT_TRIES);
    if (status != ARES_SUCCESS) {
        LOG->error("ares_init_options failed: {}", ares_strerror(status));
        channel_ = nullptr;
        return;
    }
    ++batch_;
    pending_.insert(names.begin(), names.end());
    for (const std::string& name : names) {
        LOG->debug("USER_ARG hostname: {}", name);
        // A name c-ares can answer at once (a numeric address, a hosts-file
        // entry) completes inside this call, on this thread.
        ares_gethostbyname(channel_, name.c_str(), AF_INET, &DnsResolver::aresLookupFinishedCallback,
                           new Lookup{this, name});
    }
    wake_.notify_all();
}

void DnsResolver::cancelAll() {
    interruptWait();
    std::lock_guard<std::mutex> lock(mutex_);
    cancelLocked();
}

void DnsResolver::cancelLocked() {
    if (!channel_) return;
    ares_cancel(channel_);
    pending_.clear();
    ares_destroy(channel_);
    channel_ = nullptr;
    ++batch_;
}

void DnsResolver::stop() {
    {
        interruptWait();
        std::lock_guard<std::mutex> lock(mutex_);
        cancelLocked();
        stopRequested_ = true;
        wake_.notify_all();
    }
    if (worker_.joinable()) worker_.join();
    stopped_ = true;
}

void DnsResolver::aresLookupFinishedCallback(void* arg, int status, int /*timeouts*/, hostent* host) {
    std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(arg));
    // A cancelled batch was emptied by whoever cancelled it.
    if (status == ARES_ECANCELLED || status == ARES_EDESTRUCTION) return;
    lookup->resolver->finished(lookup->name, status, host);
}

// Runs with the lock held (by the worker, or by resolveDomains).
void DnsResolver::finished(const std::string& name, int status, hostent* host) {
    HostInfo info;
    info.name = name;
    info.failed = status != ARES_SUCCESS;
    if (!info.failed && host) {
        for (char** address = host->h_addr_list; address && *address; ++address) {
            char text[46] = "??";
            ares_inet_ntop(host->h_addrtype, *address, text, sizeof text);
            LOG->debug("std::string(addr_buf): {}", text);
            info.addresses.emplace_back(text);
        }
    }
    results_[name] = std::move(info);
    pending_.erase(name);
    if (pending_.empty() && callback_) callback_(results_);
}

// One step of the worker: waits for the channel's sockets without the lock,
// then lets c-ares process what is ready (completions run here, with the
// lock). False when the batch has no lookup in flight.
bool DnsResolver::step(std::unique_lock<std::mutex>& lock) {
    fd_set readers, writers;
    FD_ZERO(&readers);
    FD_ZERO(&writers);
    const int count = ares_fds(channel_, &readers, &writers);
    if (count == 0) return false;
    timeval wait{};
    timeval* timeout = ares_timeout(channel_, nullptr, &wait);
    if (!timeout) {
        wait = {1, 0};
        timeout = &wait;
    }
    const bool wakeable = wakeFd_ >= 0 && wakeFd_ < FD_SETSIZE;
    if (wakeable) FD_SET(wakeFd_, &readers);
    const uint64_t batch = batch_;
    lock.unlock();
    select(wakeable ? std::max(count, wakeFd_ + 1) : count, &readers, &writers, nullptr, timeout);
    lock.lock();
    if (wakeable && FD_ISSET(wakeFd_, &readers)) {
        uint64_t drained = 0;
        [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &drained, sizeof drained);
        FD_CLR(wakeFd_, &readers);
    }
    // The sockets waited on belong to this batch only if nobody replaced it meanwhile.
    if (batch == batch_ && channel_) ares_process(channel_, &readers, &writers);
    return true;
}

void DnsResolver::threadFunc() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopRequested_) {
        if (!channel_) {
            wake_.wait_for(lock, std::chrono::seconds(1));
        } else if (!step(lock)) {
            // A finished batch: nothing to do until the next one, or the end.
            wake_.wait(lock);
        }
    }
}
