#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QVector>

// One row of the application picker.
struct ApplicationInfo {
    QString name;
    QString path;
    QString image;
    bool checked = false;
};

// The application picker's checkable list.
class SplitBrowseAppModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { NameRole = Qt::UserRole + 1, ImageRole, PathRole, CheckedRole };

    explicit SplitBrowseAppModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void addApp(const QString& name, const QString& path, const QString& image, bool checked);
    QVector<ApplicationInfo> getCheckedApps() const;
    Q_INVOKABLE void setChecked(int index, bool checked);
    void checkedAll(const ApplicationInfo& info);
    Q_INVOKABLE void uncheckedAll();

private:
    QVector<ApplicationInfo> apps_;
};
