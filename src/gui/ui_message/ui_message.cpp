#include "gui/ui_message/ui_message.h"

#include <QDebug>
#include <QHash>

namespace {

#ifdef KESTRAVA_TEST_HOOKS
UIMessage::BoxHook& boxHook() {
    static UIMessage::BoxHook hook;
    return hook;
}
#endif

}  // namespace

#ifdef KESTRAVA_TEST_HOOKS
void UIMessage::setBoxHook_test(BoxHook hook) { boxHook() = std::move(hook); }
#endif

UIMessage::UserResponse UIMessage::show(int kind, const QString& icon, const QString& caption, const QString& text,
                                        const QList<MessageButton>& buttons) {
    Q_UNUSED(buttons)
    qDebug() << "UIMessage: " << icon << caption << text;
#ifdef KESTRAVA_TEST_HOOKS
    if (boxHook()) return boxHook()(kind, caption, text);
#else
    Q_UNUSED(kind)
#endif
    // No box window in this build: the box answers as one that could not be
    // shown, so a question never counts as YES.
    return OK;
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
        {QStringLiteral("OK"), OK},   {QStringLiteral("CANCEL"), CANCEL},   {QStringLiteral("YES"), YES},
        {QStringLiteral("NO"), NO},   {QStringLiteral("NOTHING"), NOTHING},
    };
    return table.value(key, NOTHING);
}

QString UIMessage::selectIcon(MessageType kind) {
    const QString folder = QLatin1String(IconPathURL);
    switch (kind) {
    case Information: return folder + QStringLiteral("message-info.svg");
    case WarningInfo:
    case Warning: return folder + QStringLiteral("message-warning.svg");
    case Question: return folder + QStringLiteral("message-question.svg");
    case Critical: return folder + QStringLiteral("message-error.svg");
    }
    return folder;
}

QString UIMessage::selectCaption(MessageType kind) {
    switch (kind) {
    case Information: return tr("title.information");
    case WarningInfo:
    case Warning: return tr("title.warning");
    case Question: return tr("title.question");
    case Critical: return tr("title.error");
    }
    return {};
}

QList<MessageButton> UIMessage::selectButtons(MessageType kind) {
    switch (kind) {
    case Information:
    case WarningInfo:
    case Critical: return {getButton(Ok)};
    case Warning: return {getButton(Cancel), getButton(Ok)};
    case Question: return {getButton(Yes), getButton(No)};
    }
    return {};
}

MessageButton UIMessage::getButton(ButtonType type) {
    switch (type) {
    case Ok: return {tr("action.ok"), QStringLiteral("OK"), 0, {}};
    case Cancel: return {tr("action.cancel"), QStringLiteral("CANCEL"), 2, {}};
    case Yes: return {tr("action.yes"), QStringLiteral("YES"), 0, {}};
    case No: return {tr("action.no"), QStringLiteral("NO"), 1, {}};
    }
    return {};
}
