#include "protocols/worker/vpn_worker.h"

#include <QMetaType>
#include <QThread>

#include <chrono>
#include <random>
#include <thread>

#include "logger/logger.h"

Q_DECLARE_METATYPE(std::shared_ptr<VpnCommand>)

VpnCommand::VpnCommand(const void* phase, bool isFinal, QObject* parent)
    : QObject(parent), phase_(phase), final_(isFinal) {}

bool VpnCommand::start() {
    return execute();
}

void VpnCommand::logMessage(const QString& message) {
    emit sendLogMessage(message);
}

void VpnCommand::randomDelay(int minSeconds, int maxSeconds) {
    std::mt19937 generator(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> distribution(minSeconds, maxSeconds);
    const int delay = distribution(generator);
    emit sendLogMessage(QString("  -> Задержка: %1 сек.").arg(delay));
    std::this_thread::sleep_for(std::chrono::seconds(delay));
}

bool VpnCommand::shouldFail(int percent) {
    const auto seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) +
                      reinterpret_cast<uintptr_t>(QThread::currentThread());
    std::mt19937 generator(static_cast<uint32_t>(seed));
    std::uniform_int_distribution<int> distribution(1, 100);
    return percent >= distribution(generator);
}

VpnWorker::VpnWorker(QObject* parent) : QObject(parent) {
    qRegisterMetaType<vpn::ConnectionState>("vpn::ConnectionState");
    qRegisterMetaType<const void*>("const void*");
    qRegisterMetaType<std::shared_ptr<VpnCommand>>("std::shared_ptr<VpnCommand>");
    connect(this, &VpnWorker::runProcessQueue, this, &VpnWorker::onProcessQueue);
    connect(this, &VpnWorker::runProcessDisconnectQueue, this, &VpnWorker::onProcessDisconnectQueue);
    connect(this, &VpnWorker::runCleanup, this, &VpnWorker::cleanup);
    connect(this, &VpnWorker::runEnqueueCommand, this, &VpnWorker::onProcessEnqueueCommand);
    LOG->debug("ctor: signals connected");
}

VpnWorker::~VpnWorker() {
    LOG->debug("dtor: cleanup()");
    cleanup();
    LOG->debug("dtor: done");
}

void VpnWorker::enqueueCommand(std::shared_ptr<VpnCommand> command) {
    if (!command) {
        LOG->debug("enqueueCommand: null command ignored");
        return;
    }
    emit runEnqueueCommand(std::move(command));
}

void VpnWorker::cleanup() {
    LOG->debug("cleanup: start");
    cancel_ = false;
}

void VpnWorker::requestConnection() {
    emit statusChanged(vpn::ConnectionState::Connecting, nullptr);
    emit runProcessQueue();
}

void VpnWorker::requestCancellation() {
    cancel_ = true;
    LOG->debug("-> Cancellation requested.");
    emit statusChanged(vpn::ConnectionState::Cancelling, nullptr);
}

void VpnWorker::requestProcessQueue() {
    emit runProcessQueue();
}

void VpnWorker::requestDisconnect() {
    emit runProcessDisconnectQueue();
}

void VpnWorker::onProcessEnqueueCommand(std::shared_ptr<VpnCommand> cmd) {
    taskQueue_.append(std::move(cmd));
}

bool VpnWorker::runStep(const std::shared_ptr<VpnCommand>& command) {
    const auto forward = connect(command.get(), &VpnCommand::sendLogMessage, this, &VpnWorker::logMessage);
    const bool ok = command->start();
    disconnect(forward);
    return ok;
}

void VpnWorker::onProcessQueue() {
    LOG->debug("onProcessQueue: started");
    QList<std::shared_ptr<VpnCommand>> tasks;
    tasks.swap(taskQueue_);
    LOG->debug("onProcessQueue: queues prepared, taskQueue size={}", tasks.size());
    bool success = true;
    bool lastFinal = false;
    const void* phase = nullptr;
    while (!tasks.isEmpty()) {
        if (cancel_) {
            LOG->debug("onProcessQueue: cancellation detected");
            LOG->debug("-> Queue execution stopped: Cancellation flag set.");
            emit statusChanged(vpn::ConnectionState::Cancelled, phase);
            LOG->debug("-> Final Status: Connection Cancelled.");
            success = false;
            break;
        }
        const std::shared_ptr<VpnCommand> command = tasks.first();
        lastFinal = command->isFinalCommand();
        phase = command->getPhase();
        LOG->debug("onProcessQueue: start() command, phase={}", phase);
        const bool ok = runStep(command);
        LOG->debug("onProcessQueue: command finished, success={}", ok);
        tasks.removeFirst();
        LOG->debug("onProcessQueue: command dequeued, remaining size={}", tasks.size());
        if (!ok) {
            LOG->debug("onProcessQueue: command FAILED");
            if (cancel_) emit statusChanged(vpn::ConnectionState::Cancelled, phase);
            success = false;
            break;
        }
    }
    LOG->debug("onProcessQueue: loop finished, analyzing results");
    const bool cancelled = cancel_;
    if (success && !cancelled) {
        if (lastFinal) {
            LOG->debug("onProcessQueue: final command succeeded, Connected");
            emit statusChanged(vpn::ConnectionState::Connected, phase);
            LOG->debug("-> Final Status: Connected.");
        } else {
            LOG->debug("onProcessQueue: success but last command not final");
        }
    } else if (!success && !cancelled) {
        LOG->debug("onProcessQueue: fatal error");
        LOG->debug("!!! Final Status: FATAL ERROR DETECTED. !!!");
        emit statusChanged(vpn::ConnectionState::Error, phase);
    }
    if (cancel_) {
        if (success) {
            LOG->debug("onProcessQueue: success but cancellation requested → Cancelled");
        } else {
            LOG->debug("onProcessQueue: failed while cancelled");
        }
        emit statusChanged(vpn::ConnectionState::Cancelled, phase);
    }
    if (cancel_) emit runProcessDisconnectQueue();
    LOG->debug("onProcessQueue: cleanup()");
    cleanup();
    LOG->debug("onProcessQueue: emit finished");
    emit finished();
}

void VpnWorker::onProcessDisconnectQueue() {
    LOG->debug("onProcessDisconnectQueue: start");
    QList<std::shared_ptr<VpnCommand>> tasks;
    tasks.swap(taskQueue_);
    const void* phase = nullptr;
    bool allOk = true;
    while (!tasks.isEmpty()) {
        LOG->debug("onProcessDisconnectQueue: processing command");
        const std::shared_ptr<VpnCommand> command = tasks.first();
        phase = command->getPhase();
        const bool ok = runStep(command);
        tasks.removeFirst();
        if (!ok) {
            LOG->debug("onProcessDisconnectQueue: command FAILED");
            allOk = false;
            break;
        }
        LOG->debug("onProcessDisconnectQueue: command success, Disconnecting");
        emit statusChanged(vpn::ConnectionState::Disconnecting, phase);
    }
    if (!allOk) {
        LOG->debug("onProcessDisconnectQueue: fatal error during disconnect");
        LOG->debug("!!! Final Status: FATAL ERROR DETECTED during disconnection. !!!");
        emit statusChanged(vpn::ConnectionState::Error, phase);
    } else {
        LOG->debug("onProcessDisconnectQueue: disconnection finished");
        LOG->debug("-> Disconnection process end.");
    }
    LOG->debug("onProcessDisconnectQueue: cleanup()");
    cleanup();
    LOG->debug("onProcessDisconnectQueue: emit Disconnected");
    emit statusChanged(vpn::ConnectionState::Disconnected, phase);
}
