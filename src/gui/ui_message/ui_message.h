#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// One button of a message box.
struct MessageButton {
    QString caption;
    QString key;
    int mode = 0;  // 0 primary, 1 red, 2 secondary
    QString action;
};

// The client's modal message box. Callers use the static functions and act
// only on YES; a box that has no window answers OK.
class UIMessage : public QObject {
    Q_OBJECT
public:
    enum MessageType { Information = 0, WarningInfo = 1, Warning = 2, Question = 3, Critical = 4 };
    Q_ENUM(MessageType)
    enum ButtonType { Ok = 0, Cancel = 1, Yes = 2, No = 3 };
    Q_ENUM(ButtonType)
    enum UserResponse { OK = 0, CANCEL = 1, YES = 2, NO = 3, NOTHING = 4 };
    Q_ENUM(UserResponse)

    static constexpr const char* IconPathURL = "qrc:/img/";
    static constexpr const char* ComponentURL = "qrc:/qml/Message.qml";

    static UserResponse information(const QString& title, const QString& text);
    static UserResponse warningInfo(const QString& title, const QString& text);
    static UserResponse warning(const QString& title, const QString& text);
    static UserResponse question(const QString& title, const QString& text);
    static UserResponse critical(const QString& title, const QString& text);
    static UserResponse customMessage(const QString& icon, const QString& caption, const QString& text,
                                      const QList<MessageButton>& buttons);

    // The answer for a button key; NOTHING for a key the table lacks.
    static UserResponse decodeResponse(const QString& key);
    static QString selectIcon(MessageType kind);
    static QString selectCaption(MessageType kind);
    static QList<MessageButton> selectButtons(MessageType kind);
    static MessageButton getButton(ButtonType type);

#ifdef KESTRAVA_TEST_HOOKS
    // Sees every box (kind, title, text) and answers it; kind -1 is a custom
    // box. An empty hook restores the default answer.
    using BoxHook = std::function<UserResponse(int kind, const QString& title, const QString& text)>;
    static void setBoxHook_test(BoxHook hook);
#endif

private:
    static UserResponse show(int kind, const QString& icon, const QString& caption, const QString& text,
                             const QList<MessageButton>& buttons);
};

Q_DECLARE_METATYPE(UIMessage::UserResponse)
