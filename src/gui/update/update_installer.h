#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// The installation of a downloaded disk image: attach, check every bundle on
// the volume, copy them beside the installed ones, check the copies again,
// swap them in and detach. Nothing here is cut off by a time limit; the
// caller's events are processed while a step runs.
namespace update {

// Runs a tool by its path with an argument vector; its exit code, or -1 when
// it could not start or crashed. out receives its standard output.
int runTool(const QString& program, const QStringList& args, QByteArray* out = nullptr);

// Runs work on a thread of its own while the caller's events are processed.
void runAside(const std::function<void()>& work);

// The mount point of hdiutil attach's output: the last line from its third
// tab-separated field on; empty when there is none.
QString mountPointOf(const QByteArray& attachOutput);

// "CFBundleShortVersionString" of a bundle's Contents/Info.plist, or empty.
QString bundleShortVersion(const QString& bundlePath);

// Installs the bundles of the image into destination (the folder holding the
// installed Kestrava.app). newer tells whether a bundle's version may
// replace the running one. False, with what failed in detail, leaves the
// installed bundles as they were.
bool installImage(const QString& imagePath, const QString& destination,
                  const std::function<bool(const QString& version)>& newer, QString* detail);

// Detaches every volume attached from the image at imagePath ("hdiutil info").
void detachVolumesOf(const QString& imagePath);

// The mount points of an image in "hdiutil info -plist" output.
QStringList mountPointsOf(const QByteArray& infoPlist, const QString& imagePath);

// The prefix of the staging folders beside the installed bundle; a folder of
// this name left by an interrupted installation is removed by the next one.
inline constexpr char kStagingPrefix[] = ".Kestrava.update-";

// Removes a tree without following links, write bits restored first so
// read-only folders go too.
bool removeTree(const QString& path);

}  // namespace update
