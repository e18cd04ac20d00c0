// Runs one download and installation as the client does, for tests that must
// stop the client from outside and for the download benchmark.
//   update_driver EXECUTABLE_FOLDER URL
// Offers 1.0.33.0 at URL, prints "progress" lines as whole percents change,
// then "finished N" or "error N" and "cause N" (its Refusal); "rss-before N kB" (VmRSS before the
// download), "peak-rss N kB" (VmHWM) and "written-ms N" (from the start of the
// download until the whole image was on disk, when its size was announced).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <cstdio>

#include "common/global/application_paths.h"
#include "gui/update/new_version_dialog.h"
#include "memory_settings.h"
#include "service_manager/service_manager.h"
#include "tls_trust.h"
#include "update_fake_api.h"
#include "vpn_manager.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: update_driver EXECUTABLE_FOLDER URL\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    vpn::trustExtraCa();
    FakeUpdateApi api;
    api.answer = FakeUpdateApi::offer(QStringLiteral("1.0.33.0"), QString::fromLocal8Bit(argv[2]));
    MemorySettings settings;
    vpn::ServiceManager service;
    // After the service manager, which points the paths at this program's folder.
    global::ApplicationPaths::setPath(QString::fromLocal8Bit(argv[1]));
    vpn::VpnManager manager(service, api, settings);
    NewVersionDialog dialog(manager);
    if (!dialog.checkUpdate()) return 1;
    int lastPercent = -1;
    QElapsedTimer clock;
    QObject::connect(&dialog, &NewVersionDialog::showDownloadProgress, [&](double f) {
        const int percent = static_cast<int>(f * 100);
        if (percent == 100 && lastPercent != 100) std::printf("written-ms %lld\n", clock.elapsed());
        if (percent != lastPercent) std::printf("progress %d\n", percent);
        lastPercent = percent;
        std::fflush(stdout);
    });
    QObject::connect(&dialog, &NewVersionDialog::updateFininished,
                     [](NewVersionDialog::Actions a, bool) { std::printf("finished %d\n", static_cast<int>(a)); });
    QObject::connect(&dialog, &NewVersionDialog::updateError,
                     [](NewVersionDialog::Version v, bool, NewVersionDialog::Refusal c) {
                         std::printf("error %d\ncause %d\n", static_cast<int>(v), static_cast<int>(c));
                     });
    const auto status = [](const char* field, const char* name) {
        QFile file(QStringLiteral("/proc/self/status"));
        if (!file.open(QIODevice::ReadOnly)) return;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith(field)) std::printf("%s %s\n", name, line.mid(6).simplified().constData());
        std::fflush(stdout);
    };
    status("VmRSS:", "rss-before");
    clock.start();
    dialog.startDownload();
    status("VmHWM:", "peak-rss");
    return 0;
}
