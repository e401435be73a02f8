#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

class QQuickItem;
// The invokable takes one: its meta-type needs the whole class.
Q_MOC_INCLUDE(<QQuickItem>)

namespace kestro {

class WindowOverlays;

// What a text field's context menu offers: cut and copy of a selection
// (cut only where the text can change), paste of the clipboard's text, and
// select all of a field that holds text. Values "cut", "copy", "paste",
// "selectAll", in that order.
struct TextFieldState {
    bool hasSelection = false;
    bool canPaste = false;
    bool hasText = false;
    bool readOnly = false;
};
QStringList textFieldMenuValues(const TextFieldState &state);

// The context menu of a text field, an overlay of the window at the pointer.
// The chosen edit is made on the field with the selection it had when the
// menu opened (the menu takes the focus away meanwhile).
class TextFieldMenu : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
public:
    explicit TextFieldMenu(WindowOverlays &overlays, QObject *parent = nullptr);

    // `field` is a TextField or TextInput; `x`, `y` in window coordinates.
    Q_INVOKABLE void open(QQuickItem *field, double x, double y);

private:
    QCoro::Task<void> show(QPointer<QQuickItem> field, QPointF at);

    WindowOverlays &m_overlays;
};

} // namespace kestro
