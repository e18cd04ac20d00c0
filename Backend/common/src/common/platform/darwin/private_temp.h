#pragma once

#include <QString>

namespace darwin {

bool isRoot();

// Creates a fresh folder under base that only the calling user can enter
// (mode 0700, exclusive creation); empty when that fails.
QString createPrivateTempFolder(const QString& base);

}  // namespace darwin
