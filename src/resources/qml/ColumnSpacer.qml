import QtQuick 2.15
import QtQuick.Layouts 1.15

// Vertical room in a column: a fixed height when the screen gives one
// (minimum and maximum equal), else whatever height is left.
Item {
    Layout.fillWidth: true
    Layout.fillHeight: true
}
