/*
 * Writes text to the clipboard through Qt, doing nothing when Qt gives none.
 */
#include "ui/main/SystemClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kestro {

void SystemClipboard::setText(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

} // namespace kestro
