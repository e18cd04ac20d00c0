#pragma once

#include <QAbstractItemModel>
#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

// One row of a split-tunnel list: an application file (display = file name,
// path = its folder, icon = an image URL) or a web site (display = the domain,
// path and icon empty).
struct AppItem {
    QString display;
    QString path;
    QString icon;

    bool operator==(const AppItem& other) const {
        return display == other.display && path == other.path && icon == other.icon;
    }
};

// The applications or the web sites that split tunnelling treats specially.
class SplitTunelingModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QAbstractItemModel* allServersModel READ model NOTIFY modelChanged)
public:
    enum Roles { IconRole = Qt::UserRole };

    explicit SplitTunelingModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    QVector<int> roles() const;

    // Refuses an item already listed: a web site by its domain, an
    // application by its full path (folder and file name together).
    void addApp(const AppItem& item);
    bool findItem(const QString& display) const;
    void removeApp(int index);
    void removeAppByPath(const QString& path);
    QList<AppItem> getApps() const;
    AppItem getItem(int index) const;
    void clear();
    void update();
    QAbstractItemModel* model();

    // "folder/name" for an application row, empty for a web site.
    static QString fullPath(const AppItem& item);

signals:
    void modelChanged();

private:
    bool contains(const AppItem& item) const;

    QList<AppItem> items_;
};
