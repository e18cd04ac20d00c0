#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

#include "api_results.h"

class QThread;

namespace vpn {
class VpnManager;
}

// True when the answer names a newer version than this build's.
bool hasNewVersionForDevice(const LastVersionGettingResult& answer);

// Finds a newer version in the service's manifest, asks the user through the
// update window, downloads the disk image, checks the application in it and
// puts it in place of the installed one. GUI thread only; the About page's
// check asks the service on a worker thread.
class NewVersionDialog : public QObject {
    Q_OBJECT
    // The product's web site, linked from the About page.
    Q_PROPERTY(QString productSiteUrl READ productSiteUrl CONSTANT)
    // An About page check is under way: its button waits for the answer.
    Q_PROPERTY(bool checking READ isChecking NOTIFY checkingChanged)
public:
    enum Actions { DownloadEnded = 0, OptionalUpdateDeclined = 1, ForcedUpdateDeclined = 2 };
    Q_ENUM(Actions)
    enum Version { Required = 1, Optional = 2 };
    Q_ENUM(Version)
    // Why an update ended with updateError; the box names it.
    enum Refusal {
        DownloadFailed = 0,   // no answer, an error page, a cut-off body
        Compressed = 1,       // a Content-Encoding other than identity
        TooLarge = 2,         // past kMaxImageBytes, announced or counted
        Redirected = 3,       // a 3xx answer: redirects are not followed
        UntrustedServer = 4,  // the server's certificate did not verify
        ImageRefused = 5,     // downloaded, but the image or its bundles failed the check
    };
    Q_ENUM(Refusal)

    // A download larger than this is refused; a real image is a small part of it.
    static constexpr qint64 kMaxImageBytes = qint64(1) << 30;

    explicit NewVersionDialog(vpn::VpnManager& vpnManager);
    ~NewVersionDialog() override;

    bool checkUpdate();
    bool checkUpdate(const LastVersionGettingResult& answer);
    bool checkForceUpdate();
    // Offers the update the given answer names, without asking the service again.
    void offerUpdate(const LastVersionGettingResult& answer);
    bool isUpdateForce(const LastVersionGettingResult& answer) const;
    bool hasForceUpdatesMoc() const;
    bool hasNewVersionForDeviceMoc() const;
    LastVersionGettingResult getUpdateInfo() const { return updateInfo_; }
    void setProgressIndicatorVisibility(bool visible);
    void setIsRunningApp(bool running) { isRunningApp_ = running; }
    QString productSiteUrl() const;
    bool isChecking() const { return checkThread_ != nullptr; }

    // "zorvikupdate/Kestrava.dmg" in the user's own temporary folder.
    static QString imageFilePath();

    // What a run that was killed mid-way left: the volume of its image is
    // detached and the image removed. Done when the dialog is made.
    static void clearLeftovers();

#ifdef KESTRAVA_TEST_HOOKS
    static void setMaxImageBytes_test(qint64 bytes);
#endif

signals:
    void signalCancelDownload();
    void updateError(NewVersionDialog::Version version, bool isRunning, NewVersionDialog::Refusal cause);
    void updateFininished(NewVersionDialog::Actions action, bool isRunning);
    void resetWindow();
    void showDownloadProgress(double fraction);
    void onCloneWindow();
    void showUpdate(bool isForceUpdate, bool isRunningApp);
    void checkingChanged();

public slots:
    void onInstallNow();
    void onCancelInstall();
    // Starts a check and returns; a click while one runs starts nothing. The
    // answer comes as the update window or the "latest version" box.
    void onCheckUpdate();
    void startDownload();
    // The installation; true when the new version is in place.
    bool saveReceivedData(QByteArray image);

private:
    // Shows the update window for the offered update.
    void show(bool forced);
    // checkForceUpdate's decision on an answer already received.
    bool forcedBy(const LastVersionGettingResult& answer);
    // The answers of an About page check, back on this thread; second is
    // asked only when first offers a newer version.
    void onCheckAnswers(const LastVersionGettingResult& first, const LastVersionGettingResult& second);
    // Installs the image file, then removes it.
    bool installDownloadedImage();
    static void removeImage();

    // The first character of the test file, or 0.
    char testFileMark() const;

    vpn::VpnManager& vpnManager_;
    bool isDownloading_ = false;
    bool isForce_ = false;
    bool isRunningApp_ = false;
    qint32 version_ = 0;
    mutable QFile testFile_;
    LastVersionGettingResult updateInfo_;
    QThread* checkThread_ = nullptr;  // the About page's check, while it runs
};
