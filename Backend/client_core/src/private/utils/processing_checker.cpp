#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include "common/utils/utils.h"

namespace {

struct Entry {
    bool inProgress = false;
    int users = 0;
};

// One entry per name while some checker of that name exists.
QHash<QString, Entry>& table() {
    static QHash<QString, Entry> entries;
    return entries;
}

QMutex& tableMutex() {
    static QMutex mutex;
    return mutex;
}

}  // namespace

Utils::ProcessingChecker::ProcessingChecker(const QString& name) : name_(name) {
    if (name_.isEmpty()) return;
    QMutexLocker lock(&tableMutex());
    ++table()[name_].users;
}

bool Utils::ProcessingChecker::startProcessingIfIsnt() {
    if (name_.isEmpty()) return false;
    QMutexLocker lock(&tableMutex());
    Entry& entry = table()[name_];
    if (entry.inProgress) return false;
    entry.inProgress = true;
    startedHere_ = true;
    return true;
}

Utils::ProcessingChecker::~ProcessingChecker() {
    if (name_.isEmpty()) return;
    QMutexLocker lock(&tableMutex());
    auto it = table().find(name_);
    if (it == table().end()) return;
    if (startedHere_) it->inProgress = false;
    if (--it->users <= 0) table().erase(it);
}
