#pragma once

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>

// One button of a message box.
struct MessageButton {
    QString caption;
    QString key;
    int mode = 0;  // 0 primary, 1 red, 2 secondary
    QString action;
};

class QQmlApplicationEngine;
class QQuickWindow;

// Announces each box shortly after it opened (tests answer boxes through it).
class MessagesListener : public QObject {
    Q_OBJECT
public:
    static MessagesListener& instance();
    void disconnectAll();

signals:
    void messageBoxInintiated(QSharedPointer<QQmlApplicationEngine> engine, QQuickWindow* window,
                              QList<MessageButton> buttons);

private:
    MessagesListener() = default;
};

// The client's modal message box, drawn by "Message.qml" in an engine of its
// own. Callers use the static functions and act only on YES; a box that has
// no window answers OK.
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
    static constexpr const char* ButtonURL = "qrc:/qml/MButton.qml";

    UIMessage(QSharedPointer<QQmlApplicationEngine> engine, const QString& text, MessageType kind,
              const QString& title);
    UIMessage(QSharedPointer<QQmlApplicationEngine> engine, const QString& text, MessageType kind);
    UIMessage(QSharedPointer<QQmlApplicationEngine> engine, const QString& text, const QString& icon,
              const QString& caption, const QList<MessageButton>& buttons);
    ~UIMessage() override;

    static QSharedPointer<QQmlApplicationEngine> createEngine();
    // Compiles the box's QML ahead of the first box, off the GUI thread.
    static void prepare();
    // Ends the boxes' engine (before the application object); a later box
    // makes a new one.
    static void release();

    UserResponse getResult() const { return result_; }
    QSharedPointer<QQmlApplicationEngine> getEngine() const { return engine_; }
    QQuickWindow* window() const { return window_; }
    void setData(const QVariant& map, const QVariant& buttons);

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
    // Boxes waiting for the one on the screen to be answered.
    static int waitingBoxes_test();
    // Whether prepare()'s compile of the boxes' QML has ended.
    static bool prepared_test();
#endif

public slots:
    void exec();
    void slotMessageItemClicked(QString aButtonStr);
    void uiAction(QString aName, QVariant aData);

signals:
    void messageResult(UIMessage::UserResponse result);
    // The box's words are on the screen.
    void drawn();

private:
    static constexpr int kRevealFallbackMs = 1000;

    void onFrameSwapped();
    void showWords();
    void markDrawn();

    QSharedPointer<QQmlApplicationEngine> engine_;
    QQuickWindow* window_ = nullptr;
    UserResponse result_ = OK;
    QList<MessageButton> buttons_;
    QTimer reveal_;
    bool drawn_ = false;

    static UserResponse show(int kind, const QString& icon, const QString& caption, const QString& text,
                             const QList<MessageButton>& buttons);
};

Q_DECLARE_METATYPE(UIMessage::UserResponse)
Q_DECLARE_METATYPE(MessageButton)
