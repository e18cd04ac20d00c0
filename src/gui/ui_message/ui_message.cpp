#include "gui/ui_message/ui_message.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "platform/darwin/window_compositing.h"
#include "platform/darwin/window_stacking.h"

namespace {

#ifdef KESTRAVA_TEST_HOOKS
UIMessage::BoxHook& boxHook() {
    static UIMessage::BoxHook hook;
    return hook;
}

// For tests that run the program: KESTRAVA_TEST_BOX_ANSWERS="Title:KEY,..."
// answers every box at once, by its title (NO for any other), and prints it
// on standard error. Boxes of the kinds in KESTRAVA_TEST_BOXES_SHOWN
// ("kind,...") are printed too, but shown and left to a person.
std::optional<UIMessage::UserResponse> envAnswer(int kind, const QString& title, const QString& text) {
    const QByteArray rules = qgetenv("KESTRAVA_TEST_BOX_ANSWERS");
    if (rules.isNull()) return std::nullopt;
    if (qgetenv("KESTRAVA_TEST_BOXES_SHOWN").split(',').contains(QByteArray::number(kind))) {
        std::fprintf(stderr, "box %d %s: %s (shown)\n", kind, title.toUtf8().constData(), text.toUtf8().constData());
        std::fflush(stderr);
        return std::nullopt;
    }
    UIMessage::UserResponse answer = UIMessage::NO;
    for (const QString& rule : QString::fromUtf8(rules).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int colon = rule.lastIndexOf(QLatin1Char(':'));
        if (colon > 0 && rule.left(colon) == title) answer = UIMessage::decodeResponse(rule.mid(colon + 1));
    }
    std::fprintf(stderr, "box %d %s: %s\n", kind, title.toUtf8().constData(), text.toUtf8().constData());
    std::fflush(stderr);
    return answer;
}
#endif

// One box at a time: a box asked for while another is shown waits for that
// one's answer, so the box on the screen is always the one a click answers
// (a window mapped over another one may not be drawn at all).
struct Turns {
    struct Waiter {
        QEventLoop loop;
        bool woken = false;
    };
    bool taken = false;
    QList<Waiter*> waiting;
};

Turns& turns() {
    static Turns t;
    return t;
}

// The right to show a box, held from before the box opens until its answer.
class Turn {
public:
    // Waits in a nested loop while another box is shown. The wait runs inside
    // that box's own loop (or a deeper one), so the shown box is freed at its
    // answer, not when its caller returns; otherwise the two would wait for
    // each other. A wait ended by anything else (the application quitting)
    // holds no turn.
    Turn() {
        Turns& t = turns();
        while (t.taken) {
            Turns::Waiter waiter;
            t.waiting.append(&waiter);
            waiter.loop.exec();
            t.waiting.removeOne(&waiter);
            if (!waiter.woken) return;
        }
        t.taken = held_ = true;
    }
    ~Turn() { release(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    bool held() const { return held_; }

    // Lets every waiting box try again; the innermost wait goes first, as
    // the outer ones can only return after it.
    void release() {
        if (!held_) return;
        held_ = false;
        Turns& t = turns();
        t.taken = false;
        for (Turns::Waiter* w : t.waiting) {
            w->woken = true;
            w->loop.quit();
        }
    }

private:
    bool held_ = false;
};

// Where no window manager keeps stays-on-top windows above the others (X
// without one), a window shown or raised later covers the box. While it
// waits, the box raises itself again over any window of the program that
// shows, takes the focus or is brought forward (the tray's Show application
// raises a window that is already shown and gets no focus while the box is
// modal).
class KeepAbove : public QObject {
public:
    explicit KeepAbove(QWindow* box) : box_(box) {
        QCoreApplication::instance()->installEventFilter(this);
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
            if (focus && focus != box_) raiseSoon(true);
        });
        darwin::watchWindowsBroughtForward(this, [this](QWindow* window) {
            if (window != box_.data() && window->isVisible() && ownType(window)) raiseSoon(false);
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched != box_.data() && watched->isWindowType() &&
            ownType(static_cast<QWindow*>(watched)))
            raiseSoon(false);
        return false;
    }

private:
    static bool ownType(const QWindow* window) { return window->type() == Qt::Window || window->type() == Qt::Dialog; }

    // The other window is mapped after its show event: the raise follows it.
    void raiseSoon(bool activate) {
        QTimer::singleShot(0, this, [this, activate] {
            if (!box_ || !box_->isVisible()) return;
            box_->raise();
            if (activate) box_->requestActivate();
        });
    }

    QPointer<QWindow> box_;
};

// One engine serves every box, so the box's QML is compiled once, and ahead
// of the first box on the engine's loader thread (see prepare()).
struct KeptEngine {
    QSharedPointer<QQmlApplicationEngine> engine;
    std::vector<std::unique_ptr<QQmlComponent>> compiled;  // end before the engine
    bool releaseQueued = false;
};

KeptEngine& kept() {
    static KeptEngine k;
    return k;
}

// Before the application object goes: the engine's end needs it.
void releaseKept() {
    KeptEngine& k = kept();
    // An engine that ends in the middle of a load may lose the load's pieces:
    // a load still under way is finished first (a load of the same file that
    // must return its component at once waits for it).
    for (const std::unique_ptr<QQmlComponent>& component : k.compiled)
        if (component->isLoading()) QQmlComponent(k.engine.data(), component->url());
    k.compiled.clear();
    k.engine.reset();
}

QSharedPointer<QQmlApplicationEngine> keptEngine() {
    KeptEngine& k = kept();
    if (!k.engine) {
        if (!k.releaseQueued) {
            qAddPostRoutine(releaseKept);
            k.releaseQueued = true;
        }
        k.engine = UIMessage::createEngine();
    }
    return k.engine;
}

}  // namespace

void UIMessage::prepare() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || kept().engine) return;
    const QSharedPointer<QQmlApplicationEngine> engine = keptEngine();
    // The engine keeps what they compiled for the boxes' own loads; a box
    // asked for meanwhile waits for the load under way.
    for (const char* url : {ComponentURL, ButtonURL})
        kept().compiled.push_back(
            std::make_unique<QQmlComponent>(engine.data(), QUrl(QLatin1String(url)), QQmlComponent::Asynchronous));
}

void UIMessage::release() {
    releaseKept();
}

#ifdef KESTRAVA_TEST_HOOKS
void UIMessage::setBoxHook_test(BoxHook hook) {
    boxHook() = std::move(hook);
}

bool UIMessage::prepared_test() {
    const KeptEngine& k = kept();
    return k.engine && std::none_of(k.compiled.begin(), k.compiled.end(),
                                    [](const std::unique_ptr<QQmlComponent>& c) { return c->isLoading(); });
}

int UIMessage::waitingBoxes_test() {
    return turns().waiting.size();
}
#endif

MessagesListener& MessagesListener::instance() {
    static MessagesListener listener;
    return listener;
}

void MessagesListener::disconnectAll() {
    disconnect(this, &MessagesListener::messageBoxInintiated, nullptr, nullptr);
}

QSharedPointer<QQmlApplicationEngine> UIMessage::createEngine() {
    return QSharedPointer<QQmlApplicationEngine>(new QQmlApplicationEngine);
}

UIMessage::UIMessage(QSharedPointer<QQmlApplicationEngine> engine, const QString& text, MessageType kind,
                     const QString& title)
    : UIMessage(std::move(engine), text, selectIcon(kind), title, selectButtons(kind)) {}

UIMessage::UIMessage(QSharedPointer<QQmlApplicationEngine> engine, const QString& text, MessageType kind)
    : UIMessage(std::move(engine), text, selectIcon(kind), selectCaption(kind), selectButtons(kind)) {}

UIMessage::UIMessage(QSharedPointer<QQmlApplicationEngine> engine, const QString& text, const QString& icon,
                     const QString& caption, const QList<MessageButton>& buttons)
    : QObject(nullptr), engine_(std::move(engine)), buttons_(buttons) {
    if (!engine_ || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        qCritical() << "Failed to load component: no engine or no display";
        return;
    }
    qWarning() << "UIMessage component:" << ComponentURL;
    QQmlComponent component(engine_.data(), QUrl(QLatin1String(ComponentURL)));
    QObject* object = component.isReady() ? component.create(engine_->rootContext()) : nullptr;
    window_ = qobject_cast<QQuickWindow*>(object);
    if (!window_) {
        delete object;
        qCritical() << "Failed to load component:" << component.errorString();
        return;
    }
    window_->setFlags(window_->flags() | Qt::FramelessWindowHint);
    // Before the window exists on the screen: its colour picks its pixel format.
    window_->setProperty("_opaque", !darwin::windowsComposited());
    connect(window_, SIGNAL(signalUIAction(QString, QVariant)), this, SLOT(uiAction(QString, QVariant)));
    connect(window_, SIGNAL(signalClicked(QString)), this, SLOT(slotMessageItemClicked(QString)));

    const QVariantMap map{{QStringLiteral("icon"), icon},
                          {QStringLiteral("caption"), caption},
                          {QStringLiteral("text"), text}};
    QVariantList list;
    for (const MessageButton& b : buttons_)
        list << QVariantMap{{QStringLiteral("caption"), b.caption},
                            {QStringLiteral("mode"), b.mode},
                            {QStringLiteral("action"), b.action},
                            {QStringLiteral("key"), b.key}};
    qDebug() << "UIMessage: " << icon << caption << text;
    setData(map, list);
    // The words come with the frame after the window's first (the render
    // loop holds this thread through a shown window's first frame). Should
    // no frame come, they show all the same.
    connect(window_, &QQuickWindow::frameSwapped, this, &UIMessage::onFrameSwapped, Qt::QueuedConnection);
    reveal_.setSingleShot(true);
    connect(&reveal_, &QTimer::timeout, this, [this] {
        showWords();
        markDrawn();
    });
    reveal_.start(kRevealFallbackMs);
    // Shown once it has its size: a window resized on the screen is drawn
    // again while this thread waits.
    window_->setVisible(true);
}

void UIMessage::onFrameSwapped() {
    if (!window_) return;
    if (!window_->property("_drawn").toBool())
        showWords();
    else
        markDrawn();
}

void UIMessage::showWords() {
    if (window_) window_->setProperty("_drawn", true);
}

void UIMessage::markDrawn() {
    reveal_.stop();
    if (drawn_) return;
    drawn_ = true;
    emit drawn();
}

UIMessage::~UIMessage() {
    qDebug() << "UIMessage destructor";
    if (window_) {
        window_->hide();
        window_->deleteLater();
        window_ = nullptr;
    }
    engine_.reset();
}

void UIMessage::setData(const QVariant& map, const QVariant& buttons) {
    if (window_) QMetaObject::invokeMethod(window_, "setData", Q_ARG(QVariant, map), Q_ARG(QVariant, buttons));
}

void UIMessage::exec() {
    if (!window_) return;
    KeepAbove keepAbove(window_);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(100);
    bool answered = false;
    // The answer handler lives as long as this wait: a later click finds none.
    const QMetaObject::Connection onAnswer = connect(
        this, &UIMessage::messageResult, this,
        [&](UserResponse result) {
            result_ = result;
            answered = true;
            timer.stop();
            loop.quit();
        },
        Qt::DirectConnection);
    QPointer<QQuickWindow> window = window_;
    connect(&timer, &QTimer::timeout, this, [this, window] {
        emit MessagesListener::instance().messageBoxInintiated(engine_, window.data(), buttons_);
    });
    // Announced once its words are on the screen.
    const QMetaObject::Connection onDrawn = connect(this, &UIMessage::drawn, &timer, [&timer] { timer.start(); });
    // Gives the window its first frame; a quick answer returns here.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    if (!answered) {
        if (drawn_) timer.start();
        loop.exec();
    }
    disconnect(onDrawn);
    disconnect(onAnswer);
}

void UIMessage::slotMessageItemClicked(QString aButtonStr) {
    qWarning() << "UIMessage button:" << aButtonStr;
    const UserResponse response = decodeResponse(aButtonStr);
    if (response == NOTHING) return;
    emit messageResult(response);
}

void UIMessage::uiAction(QString aName, QVariant aData) {
    if (window_)
        QMetaObject::invokeMethod(window_, "uiAction", Q_ARG(QVariant, QVariant(aName)), Q_ARG(QVariant, aData));
}

UIMessage::UserResponse UIMessage::show(int kind, const QString& icon, const QString& caption, const QString& text,
                                        const QList<MessageButton>& buttons) {
#ifdef KESTRAVA_TEST_HOOKS
    if (boxHook()) return boxHook()(kind, caption, text);
    if (const auto answer = envAnswer(kind, caption, text)) return *answer;
#else
    Q_UNUSED(kind)
#endif
    Turn turn;
    if (!turn.held()) return OK;
    QSharedPointer<QQmlApplicationEngine> engine = keptEngine();
    UserResponse result = OK;
    {
        QSharedPointer<UIMessage> box(new UIMessage(engine, text, icon, caption, buttons));
        // The answered box leaves the screen at once: the next one may show
        // before this caller's wait returns.
        QPointer<QQuickWindow> window = box->window();
        connect(
            box.data(), &UIMessage::messageResult, box.data(),
            [&turn, window] {
                if (window) window->hide();
                turn.release();
            },
            Qt::DirectConnection);
        box->exec();
        result = box->getResult();
    }
    engine.reset();
    return result;
}

UIMessage::UserResponse UIMessage::information(const QString& title, const QString& text) {
    return show(Information, selectIcon(Information), title, text, selectButtons(Information));
}

UIMessage::UserResponse UIMessage::warningInfo(const QString& title, const QString& text) {
    return show(WarningInfo, selectIcon(WarningInfo), title, text, selectButtons(WarningInfo));
}

UIMessage::UserResponse UIMessage::warning(const QString& title, const QString& text) {
    return show(Warning, selectIcon(Warning), title, text, selectButtons(Warning));
}

UIMessage::UserResponse UIMessage::question(const QString& title, const QString& text) {
    return show(Question, selectIcon(Question), title, text, selectButtons(Question));
}

UIMessage::UserResponse UIMessage::critical(const QString& title, const QString& text) {
    return show(Critical, selectIcon(Critical), title, text, selectButtons(Critical));
}

UIMessage::UserResponse UIMessage::customMessage(const QString& icon, const QString& caption, const QString& text,
                                                 const QList<MessageButton>& buttons) {
    return show(-1, icon, caption, text, buttons);
}

UIMessage::UserResponse UIMessage::decodeResponse(const QString& key) {
    static const QHash<QString, UserResponse> table{
        {QStringLiteral("OK"), OK}, {QStringLiteral("CANCEL"), CANCEL},   {QStringLiteral("YES"), YES},
        {QStringLiteral("NO"), NO}, {QStringLiteral("NOTHING"), NOTHING},
    };
    return table.value(key, NOTHING);
}

QString UIMessage::selectIcon(MessageType kind) {
    const QString folder = QLatin1String(IconPathURL);
    switch (kind) {
        case Information:
            return folder + QStringLiteral("message-info.svg");
        case WarningInfo:
        case Warning:
            return folder + QStringLiteral("message-warning.svg");
        case Question:
            return folder + QStringLiteral("message-question.svg");
        case Critical:
            return folder + QStringLiteral("message-error.svg");
    }
    return folder;
}

QString UIMessage::selectCaption(MessageType kind) {
    switch (kind) {
        case Information:
            return tr("title.information");
        case WarningInfo:
        case Warning:
            return tr("title.warning");
        case Question:
            return tr("title.question");
        case Critical:
            return tr("title.error");
    }
    return {};
}

QList<MessageButton> UIMessage::selectButtons(MessageType kind) {
    switch (kind) {
        case Information:
        case WarningInfo:
        case Critical:
            return {getButton(Ok)};
        case Warning:
            return {getButton(Cancel), getButton(Ok)};
        case Question:
            return {getButton(Yes), getButton(No)};
    }
    return {};
}

MessageButton UIMessage::getButton(ButtonType type) {
    switch (type) {
        case Ok:
            return {tr("action.ok"), QStringLiteral("OK"), 0, {}};
        case Cancel:
            return {tr("action.cancel"), QStringLiteral("CANCEL"), 2, {}};
        case Yes:
            return {tr("action.yes"), QStringLiteral("YES"), 0, {}};
        case No:
            return {tr("action.no"), QStringLiteral("NO"), 1, {}};
    }
    return {};
}
