/*
 * Builds an edit menu from a text field's state and carries out the entry picked. open starts show
 * as a detached coroutine, which reads the field's properties, asks for a choice through the
 * overlays and, once answered, calls the chosen method on the field by name. The field or this
 * object may be gone by then, so both are watched through QPointer and tested after the wait.
 */
#include "ui/main/TextFieldMenu.h"

#include "core/base/Detached.h"
#include "core/texts/Localisation.h"
#include "ui/main/WindowOverlays.h"

#include <QQuickItem>
#include <QVariantMap>

namespace kestro {

// Each value is at once the text key of its label, the key into glyphs and the name of the method
// invoked on the field, so a new one must fit all three.
QStringList textFieldMenuValues(const TextFieldState &state)
{
    QStringList out;
    if (state.hasSelection && !state.readOnly)
        out << QStringLiteral("cut");
    if (state.hasSelection)
        out << QStringLiteral("copy");
    if (state.canPaste && !state.readOnly)
        out << QStringLiteral("paste");
    if (state.hasText)
        out << QStringLiteral("selectAll");
    return out;
}

TextFieldMenu::TextFieldMenu(WindowOverlays &overlays, QObject *parent) : QObject(parent), m_overlays(overlays) { }

void TextFieldMenu::open(QQuickItem *field, double x, double y)
{
    if (field)
        runDetached(show(QPointer<QQuickItem>(field), QPointF(x, y)), QStringLiteral("TextFieldMenu.open"));
}

QCoro::Task<void> TextFieldMenu::show(QPointer<QQuickItem> field, QPointF at)
{
    const int start = field->property("selectionStart").toInt();
    const int end = field->property("selectionEnd").toInt();
    const TextFieldState state{.hasSelection = start != end,
                               .canPaste = field->property("canPaste").toBool(),
                               .hasText = !field->property("text").toString().isEmpty(),
                               .readOnly = field->property("readOnly").toBool()};
    const QStringList values = textFieldMenuValues(state);
    // An empty field with nothing to paste offers no entry, so no menu opens.
    if (values.isEmpty())
        co_return;
    static const QMap<QString, QString> glyphs{{QStringLiteral("cut"), QStringLiteral("cut")},
                                               {QStringLiteral("copy"), QStringLiteral("copy")},
                                               {QStringLiteral("paste"), QStringLiteral("paste")},
                                               {QStringLiteral("selectAll"), QStringLiteral("select_all")}};
    QVariantList entries;
    for (const QString &v : values)
        entries.append(QVariantMap{{"value", v}, {"label", kestro::uiText(v)}, {"glyphName", glyphs.value(v)}});

    QPointer<TextFieldMenu> self(this);
    auto asking =
        m_overlays.ask(QStringLiteral("PopupMenu"), {{"entries", entries}, {"anchorX", at.x()}, {"anchorY", at.y()}});
    const QVariant chosen = co_await asking;
    if (!self || !field || !chosen.isValid())
        co_return;
    // Focus and selection are put back before the edit, because cut and copy act on the current
    // selection and paste replaces it.
    field->forceActiveFocus();
    QMetaObject::invokeMethod(field, "select", Q_ARG(int, start), Q_ARG(int, end));
    QMetaObject::invokeMethod(field, chosen.toString().toLatin1().constData());
}

} // namespace kestro
