#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kestro {

// Durations and curves of every animation. Screenshots switch motion off:
// every duration becomes 0 and the repeating decorations stand still.
class Motion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    // False while nothing in the window moves and the pointer is away from
    // it: the slow decorations (backdrop, floating logo) then rest, so a
    // still window draws no frames at all.
    Q_PROPERTY(bool lively READ lively WRITE setLively NOTIFY livelyChanged)
public:
    // No default constructor: the QML engine would build its own with it
    // rather than ask create().
    explicit Motion(bool enabled) : m_enabled(enabled) { }

    // Makes `motion` (which must outlive the engine) the one the engine's QML
    // sees; called before the engine loads anything. An engine without one
    // gets a Motion of its own, with motion on.
    static void install(QQmlEngine &engine, Motion &motion);
    static Motion *create(QQmlEngine *engine, QJSEngine *);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool on);
    bool lively() const { return m_lively; }
    void setLively(bool on);

    // `milliseconds`, or 0 with motion off.
    Q_INVOKABLE int ms(int milliseconds) const { return m_enabled ? milliseconds : 0; }

    // The named curves at progress t: "easeOut", "easeInOut", "easeInOutSine",
    // "backOut", "entrance" (cubic Béziers), "outCubic" and "elasticOut"
    // (period 0.4).
    Q_INVOKABLE static double curve(const QString &name, double t);
    Q_INVOKABLE static QEasingCurve easing(const QString &name);

signals:
    void enabledChanged();
    void livelyChanged();

private:
    bool m_enabled = true;
    bool m_lively = true;
};

// The shown keys of every entrance animation that has been on screen, for
// the whole process; keys are never removed.
class EntranceKeys : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static EntranceKeys *create(QQmlEngine *, QJSEngine *);
    // Adds the key; true when it was not there yet (the element animates).
    Q_INVOKABLE static bool claim(const QString &key);
    // Marks keys as already visible (the list does this for its first rows).
    Q_INVOKABLE static void addAll(const QStringList &keys);
    static bool contains(const QString &key);
};

// The text clipboard, for copy icons.
class ClipboardText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    Q_INVOKABLE static void setText(const QString &text);
    static ClipboardText *create(QQmlEngine *, QJSEngine *);
};

} // namespace kestro
