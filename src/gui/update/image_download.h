#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>

#include "gui/update/https_fetch.h"

// The transfer of an update image: the body goes to a new private file as it
// arrives, on a worker thread, so neither the client's memory nor its GUI
// thread carries the image. Only an https address, a 200 answer and the
// identity encoding count; bytes are counted as they arrive and the transfer
// stops at the bound, whatever the server announced. Run from the GUI thread,
// whose events are processed while it runs.
namespace update {

// A private folder of the user's, made 0700 when missing and refused when it
// is a link or someone else's.
bool ensurePrivateFolder(const QString& path);

// A new 0600 file in place of any old one, opened for writing without
// following a link; its descriptor, or -1.
int createPrivateFile(const QString& path);

class ImageDownload : public QObject {
    Q_OBJECT
public:
    enum class End { Complete, Cancelled, Refused };

    ImageDownload(const QUrl& url, const QString& path, qint64 maxBytes);

    // Runs the transfer to its end. Anything but Complete leaves no file;
    // detail says why it was refused.
    End run(QString* detail);

    qint64 received() const { return received_; }
    // The kind of the last refusal.
    FetchRefusal refusal() const { return refusal_; }

public slots:
    // Ends a running transfer (within a second even when no data comes).
    void cancel();

signals:
    // Bytes received so far, of total (-1 when the server gave no length).
    void progress(qint64 received, qint64 total);

private:
    QUrl url_;
    QString path_;
    qint64 maxBytes_;
    qint64 received_ = 0;
    FetchRefusal refusal_ = FetchRefusal::Failed;
    std::atomic<bool>* stop_ = nullptr;  // the running transfer's
};

}  // namespace update
