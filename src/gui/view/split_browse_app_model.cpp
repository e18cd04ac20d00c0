#include "gui/view/split_browse_app_model.h"

#include <QDebug>

SplitBrowseAppModel::SplitBrowseAppModel(QObject* parent) : QAbstractListModel(parent) {}

int SplitBrowseAppModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : apps_.size();
}

QVariant SplitBrowseAppModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= apps_.size()) return {};
    const ApplicationInfo& app = apps_.at(index.row());
    switch (role) {
        case NameRole:
            return app.name;
        case ImageRole:
            return app.image;
        case PathRole:
            return app.path;
        case CheckedRole:
            return app.checked;
        default:
            return {};
    }
}

QHash<int, QByteArray> SplitBrowseAppModel::roleNames() const {
    return {{NameRole, "name"}, {ImageRole, "image"}, {PathRole, "path"}, {CheckedRole, "checked"}};
}

void SplitBrowseAppModel::addApp(const QString& name, const QString& path, const QString& image, bool checked) {
    const int row = apps_.size();
    beginInsertRows(QModelIndex(), row, row);
    apps_.append({name, path, image, checked});
    endInsertRows();
}

QVector<ApplicationInfo> SplitBrowseAppModel::getCheckedApps() const {
    QVector<ApplicationInfo> checked;
    for (const ApplicationInfo& app : apps_) {
        if (app.checked) checked.append(app);
    }
    return checked;
}

void SplitBrowseAppModel::setChecked(int index, bool checked) {
    if (index < 0 || index >= apps_.size()) {
        qWarning() << "setChecked: index out of range" << index;
        return;
    }
    if (apps_[index].checked == checked) return;
    apps_[index].checked = checked;
    const QModelIndex modelIndex = this->index(index);
    if (!modelIndex.isValid()) {
        qWarning() << "setChecked: Invalid modelIndex for row" << index;
        return;
    }
    qDebug() << "setChecked: Emitting dataChanged for row" << index;
    emit dataChanged(modelIndex, modelIndex, {CheckedRole});
}

void SplitBrowseAppModel::checkedAll(const ApplicationInfo& info) {
    for (int row = 0; row < apps_.size(); ++row) {
        if (apps_.at(row).name == info.name && apps_.at(row).path == info.path) {
            qDebug() << "checkedAll: Found app at index" << row;
            setChecked(row, info.checked);
            return;
        }
    }
    qWarning() << "checkedAll: Application not found -" << info.name << info.path;
}

void SplitBrowseAppModel::uncheckedAll() {
    if (apps_.isEmpty()) return;
    for (ApplicationInfo& app : apps_) app.checked = false;
    emit dataChanged(index(0), index(apps_.size() - 1), {CheckedRole});
}
