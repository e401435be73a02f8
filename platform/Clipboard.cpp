/*
 * Relays the change signal of QGuiApplication's clipboard and reads its plain text on request;
 * nothing is cached, so a read sees the contents of that moment.
 */
#include "platform/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace kestro {

QtClipboard::QtClipboard(QObject *parent) : Clipboard(parent)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                Q_EMIT changed();
        });
    }
}

std::optional<ClipboardContent> QtClipboard::read() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return std::nullopt;
    const QMimeData *data = clipboard->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText())
        return std::nullopt;
    ClipboardContent content;
    content.text = data->text();
    // A missing mark gives empty bytes, which differ from "secret", so unmarked text is returned
    // as not secret.
    content.secret = data->data(QStringLiteral("x-kde-passwordManagerHint")).trimmed() == "secret";
    return content;
}

} // namespace kestro
