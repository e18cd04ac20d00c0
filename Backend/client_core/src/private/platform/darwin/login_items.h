#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Launch Services' session login items: the programs that open when the user
// logs in. Here each item is an XDG autostart entry (a ".desktop" file in the
// user's autostart folder, ~/.config/autostart); an item resolves to the
// application package whose "Contents/MacOS" program its Exec line starts.
namespace darwin::ls {

using Status = std::int32_t;
constexpr Status kNoErr = 0;
constexpr Status kFileNotFound = -43;            // the package is not there
constexpr Status kApplicationNotFound = -10814;  // the entry starts no package's program

// A file URL marked as a folder (ends in "/"), as the system gives a package.
QUrl folderUrl(const QString& path);

class LoginItem {
public:
    explicit LoginItem(QString entryPath) : entryPath_(std::move(entryPath)) {}
    // The package the item opens; nullopt (and error set) when it cannot be resolved.
    std::optional<QUrl> resolve(Status* error) const;
    const QString& entryPath() const { return entryPath_; }

private:
    QString entryPath_;
};

class SessionLoginItems {
public:
    // Null when the user's autostart folder cannot be named.
    static std::unique_ptr<SessionLoginItems> create();

    // The items at this moment, in a stable order; nullopt when the folder
    // exists but cannot be read.
    std::optional<std::vector<LoginItem>> snapshot() const;
    // Adds an item that opens the package (a folder URL) after the others.
    bool insertLast(const QUrl& package);
    bool remove(const LoginItem& item);

    const QString& folder() const { return folder_; }

private:
    explicit SessionLoginItems(QString folder) : folder_(std::move(folder)) {}
    QString folder_;
};

}  // namespace darwin::ls
