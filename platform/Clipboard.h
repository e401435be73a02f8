#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace kestro {

// The clipboard's plain text, and whether a password manager marked it
// secret (x-kde-passwordManagerHint "secret").
struct ClipboardContent {
    QString text;
    bool secret = false;
};

// The clipboard (never the primary selection).
class Clipboard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // None when there is no text or it cannot be read.
    virtual std::optional<ClipboardContent> read() const = 0;

signals:
    // The contents may have changed.
    void changed();
};

// QGuiApplication's clipboard.
class QtClipboard : public Clipboard {
    Q_OBJECT
public:
    explicit QtClipboard(QObject *parent = nullptr);
    std::optional<ClipboardContent> read() const override;
};

} // namespace kestro
