#pragma once

#include <QString>

// The main bundle (CFBundleGetMainBundle): the application package around
// the running program.
namespace darwin {

// The package folder ".../Name.app" when the program runs as
// ".../Name.app/Contents/MacOS/<program>", otherwise the program's folder.
QString mainBundlePath();

// The same for any executable path.
QString bundlePathOfExecutable(const QString& executable);

}  // namespace darwin
