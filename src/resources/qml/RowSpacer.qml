import QtQuick 2.15
import QtQuick.Layouts 1.15

// Horizontal room in a row: a fixed width when the screen gives one,
// else whatever width is left.
Item {
    Layout.fillHeight: true
    Layout.fillWidth: true
}
