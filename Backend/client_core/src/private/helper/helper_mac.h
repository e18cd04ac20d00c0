#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include <QElapsedTimer>
#include <QSet>

#include <chrono>
#include <memory>
#include <string>

#include "helper/helper.h"

#ifndef KESTRAVA_HELPER_ANSWER_TIMEOUT_MS
// Far above the slowest real answer (split tunnelling over a thousand
// entries takes about 45 s), so only a hung daemon reaches it.
#define KESTRAVA_HELPER_ANSWER_TIMEOUT_MS 180000
#endif

// The link to the helper daemon over its Unix-domain socket: a notification
// connection read on the worker thread, and a command connection used
// synchronously by the senders under the link mutex.
class Helper_mac : public Helper {
    Q_OBJECT
public:
    static constexpr const char* kSocketPath = "/var/run/K7ZQ2WXB5D.Kestrava.helper";

    explicit Helper_mac(QObject* parent = nullptr);
    ~Helper_mac() override;

    bool startHelper() override;
    bool checkBeforeStart() override;
    bool startAfterCheck() override;
    void stopHelper() override;
    bool runCommand(ServiceCommunication::HelperCommand command, const std::string& payload,
                    ServiceCommunication::CmdAnswer& answer) override;
    bool runCommand_test(ServiceCommunication::HelperCommand command, const std::string& payload,
                         ServiceCommunication::CmdAnswer& answer);
    void doDisconnectAndReconnect() override;
    bool isHelperConnectedEmitted() override;

    bool setMacAddress(const QString& interfaceName, const QString& macAddress);
    bool enableMacSpoofingOnBoot(bool enabled, const QString& interfaceName, const QString& macAddress);
    bool setDnsOfDynamicStoreEntry(const QString& text1, const QString& text2);
    bool setIpv6Enabled(bool enabled);
    bool setDnsScriptEnabled(bool enabled) override;
    bool checkFirewallState(const QString& tag) override;
    bool clearFirewallRules(bool isKeepPfEnabled) override;
    bool setFirewallRules(vpn::CmdIpVersion version, const QString& table, const QString& group,
                          const QString& rules) override;
    bool getFirewallRules(vpn::CmdIpVersion version, const QString& table, const QString& group,
                          QString& rules) override;
    bool setFirewallOnBoot(bool enabled, const QSet<QString>& ipTable) override;
    bool ifConfig(ServiceCommunication::CmdAnswer& answer) override;

#ifdef KESTRAVA_TEST_HOOKS
    void setConnectTimeoutMs_test(int ms) {
        connectTimeoutMs_ = ms;
    }
    void setAnswerTimeoutMs_test(int ms) {
        answerTimeoutMs_ = ms;
    }
#endif

protected:
    void run() override;

private:
    using stream = boost::asio::local::stream_protocol;
    using Clock = std::chrono::steady_clock;

    bool sendCmdToHelper(ServiceCommunication::HelperCommand command, const std::string& payload,
                         Clock::time_point deadline);
    bool readAnswer(ServiceCommunication::CmdAnswer& answer, Clock::time_point deadline);
    bool openCommandConnection();
    void applyReceiveTimeout();
    void dropCommandConnection(const char* why);
    void releaseOldConnections();

    void startConnect(uint64_t run);
    void handlerConnect(uint64_t run, const boost::system::error_code& error);
    void startRead(uint64_t run, const std::shared_ptr<std::string>& buffer);
    void handleConnectRead(uint64_t run, const std::shared_ptr<std::string>& buffer,
                           const boost::system::error_code& error, std::size_t bytes);
    void handlerConnectError(const boost::system::error_code& error);
    void linkLost();

    boost::asio::io_context ioContext_;
    // The command connection is used synchronously only. On a context that
    // never runs, its answers do not also wake the worker thread's reactor.
    boost::asio::io_context commandContext_;
    stream::endpoint endpoint_;
    const int32_t pid_;  // the request header's sender, taken once
    std::unique_ptr<stream::socket> notifySocket_;
    std::unique_ptr<stream::socket> commandSocket_;
    std::unique_ptr<boost::asio::steady_timer> retryTimer_;
    std::atomic<int> connectTimeoutMs_{5000};
    std::atomic<int> answerTimeoutMs_{KESTRAVA_HELPER_ANSWER_TIMEOUT_MS};
    int receiveTimeoutMs_ = -1;  // the command socket's receive time-out as set; under mutex_
    QElapsedTimer connectTimer_;
    // Completions of an earlier run find a different number here and do nothing.
    uint64_t run_ = 0;
    // Set while an owner stops the worker, so a run that is only starting gives up.
    std::atomic<bool> stopping_{false};
};
