#include "appearance.h"

#include <QMutex>
#include <QMutexLocker>

// The desktop tells the application nothing: it keeps the light appearance.
namespace darwin::appearance {

namespace {
QMutex mutex;
QString& current() {
    static QString name = QString::fromLatin1(kAqua);
    return name;
}
}  // namespace

QString effectiveAppearanceName() {
    QMutexLocker lock(&mutex);
    return current();
}

#ifdef KESTRAVA_TEST_HOOKS
void test::setEffectiveAppearanceName(const QString& name) {
    QMutexLocker lock(&mutex);
    current() = name;
}
#endif

}  // namespace darwin::appearance
