pragma Singleton
import QtQuick 2.15

// The window's one style: fonts and colours every screen takes from here.
QtObject {
    readonly property string fontFamily: "Montserrat"

    readonly property font font12p: Qt.font({ family: fontFamily, pixelSize: 12, weight: Font.Normal })
    readonly property font font12pMedium: Qt.font({ family: fontFamily, pixelSize: 12, weight: Font.Medium })
    readonly property font font12pSemibold: Qt.font({ family: fontFamily, pixelSize: 12, weight: Font.DemiBold })
    readonly property font font12pBold: Qt.font({ family: fontFamily, pixelSize: 12, weight: Font.Bold })
    readonly property font font12pExtraBold: Qt.font({ family: fontFamily, pixelSize: 12, weight: Font.ExtraBold })
    readonly property font font12pBlack: Qt.font({ family: fontFamily, pixelSize: 12, weight: Font.Black })

    readonly property font font14p: Qt.font({ family: fontFamily, pixelSize: 14, weight: Font.Normal })
    readonly property font font14pMedium: Qt.font({ family: fontFamily, pixelSize: 14, weight: Font.Medium })
    readonly property font font14pSemibold: Qt.font({ family: fontFamily, pixelSize: 14, weight: Font.DemiBold })
    readonly property font font14pBold: Qt.font({ family: fontFamily, pixelSize: 14, weight: Font.Bold })
    readonly property font font14pExtraBold: Qt.font({ family: fontFamily, pixelSize: 14, weight: Font.ExtraBold })
    readonly property font font14pBlack: Qt.font({ family: fontFamily, pixelSize: 14, weight: Font.Black })

    readonly property font font16p: Qt.font({ family: fontFamily, pixelSize: 16, weight: Font.Normal })
    readonly property font font16pMedium: Qt.font({ family: fontFamily, pixelSize: 16, weight: Font.Medium })
    readonly property font font16pSemibold: Qt.font({ family: fontFamily, pixelSize: 16, weight: Font.DemiBold })
    readonly property font font16pBold: Qt.font({ family: fontFamily, pixelSize: 16, weight: Font.Bold })
    readonly property font font16pExtraBold: Qt.font({ family: fontFamily, pixelSize: 16, weight: Font.ExtraBold })
    readonly property font font16pBlack: Qt.font({ family: fontFamily, pixelSize: 16, weight: Font.Black })

    readonly property font font20p: Qt.font({ family: fontFamily, pixelSize: 20, weight: Font.Normal })
    readonly property font font20pMedium: Qt.font({ family: fontFamily, pixelSize: 20, weight: Font.Medium })
    readonly property font font20pSemibold: Qt.font({ family: fontFamily, pixelSize: 20, weight: Font.DemiBold })
    readonly property font font20pBold: Qt.font({ family: fontFamily, pixelSize: 20, weight: Font.Bold })
    readonly property font font20pExtraBold: Qt.font({ family: fontFamily, pixelSize: 20, weight: Font.ExtraBold })
    readonly property font font20pBlack: Qt.font({ family: fontFamily, pixelSize: 20, weight: Font.Black })

    readonly property font font21p: Qt.font({ family: fontFamily, pixelSize: 21, weight: Font.Normal })
    readonly property font font21pMedium: Qt.font({ family: fontFamily, pixelSize: 21, weight: Font.Medium })
    readonly property font font21pSemibold: Qt.font({ family: fontFamily, pixelSize: 21, weight: Font.DemiBold })
    readonly property font font21pBold: Qt.font({ family: fontFamily, pixelSize: 21, weight: Font.Bold })
    readonly property font font21pExtraBold: Qt.font({ family: fontFamily, pixelSize: 21, weight: Font.ExtraBold })
    readonly property font font21pBlack: Qt.font({ family: fontFamily, pixelSize: 21, weight: Font.Black })

    readonly property font font24p: Qt.font({ family: fontFamily, pixelSize: 24, weight: Font.Normal })
    readonly property font font24pMedium: Qt.font({ family: fontFamily, pixelSize: 24, weight: Font.Medium })
    readonly property font font24pSemibold: Qt.font({ family: fontFamily, pixelSize: 24, weight: Font.DemiBold })
    readonly property font font24pBold: Qt.font({ family: fontFamily, pixelSize: 24, weight: Font.Bold })
    readonly property font font24pExtraBold: Qt.font({ family: fontFamily, pixelSize: 24, weight: Font.ExtraBold })
    readonly property font font24pBlack: Qt.font({ family: fontFamily, pixelSize: 24, weight: Font.Black })

    readonly property font font30p: Qt.font({ family: fontFamily, pixelSize: 30, weight: Font.Normal })
    readonly property font font30pMedium: Qt.font({ family: fontFamily, pixelSize: 30, weight: Font.Medium })
    readonly property font font30pSemibold: Qt.font({ family: fontFamily, pixelSize: 30, weight: Font.DemiBold })
    readonly property font font30pBold: Qt.font({ family: fontFamily, pixelSize: 30, weight: Font.Bold })
    readonly property font font30pExtraBold: Qt.font({ family: fontFamily, pixelSize: 30, weight: Font.ExtraBold })
    readonly property font font30pBlack: Qt.font({ family: fontFamily, pixelSize: 30, weight: Font.Black })

    readonly property font font38p: Qt.font({ family: fontFamily, pixelSize: 38, weight: Font.Normal })
    readonly property font font38pMedium: Qt.font({ family: fontFamily, pixelSize: 38, weight: Font.Medium })
    readonly property font font38pSemibold: Qt.font({ family: fontFamily, pixelSize: 38, weight: Font.DemiBold })
    readonly property font font38pBold: Qt.font({ family: fontFamily, pixelSize: 38, weight: Font.Bold })
    readonly property font font38pExtraBold: Qt.font({ family: fontFamily, pixelSize: 38, weight: Font.ExtraBold })
    readonly property font font38pBlack: Qt.font({ family: fontFamily, pixelSize: 38, weight: Font.Black })

    readonly property color tabButtonHover: "#9398a2"
    readonly property color transparent: "transparent"
    readonly property color lightGreen: "#EEF8EB"
    readonly property color green: "#118D2C"
    readonly property color lightOrange: "#FDF3E0"
    readonly property color orange: "#F7971E"
    readonly property color mainColorUI1: "#0A0A0B"
    readonly property color mainColorUI2: "#041C45"
    readonly property color mainColorUI3: "#072E72"
    readonly property color mainColorUI4: "#0A409F"
    readonly property color mainColorUI5: "#0C52CA"
    readonly property color mainColorUI5grey: "#787878"
    readonly property color mainColorUI6: "#7AA0E4"
    readonly property color mainColorUI7: "#B1C7F1"
    readonly property color mainColorUI8: "#F1F6FF"
    readonly property color mainColorUI9: "#FFFFFF"
    readonly property color mainColorUI10: "#D6DBE3"
    readonly property color redHovered: "#FF3C5E"
    readonly property color redDefault: "#C82A2A"
    readonly property color redPressed: "#E90B32"
}
