/*
 * Supplies QML with animation curves, motion switches, a process-wide record of used keys and a
 * way to write the clipboard. Each create() hands the engine its singleton: the key and clipboard
 * objects are function statics, while a Motion is the one install() set on the engine or else a
 * new one. Claims and lookups of keys share the single set behind shownKeys().
 */
#include "ui/secondary/Motion.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QSet>

namespace kestro {

namespace {

QEasingCurve bezier(double a, double b, double c, double d)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(a, b), QPointF(c, d), QPointF(1, 1));
    return curve;
}

QSet<QString> &shownKeys()
{
    static QSet<QString> keys;
    return keys;
}

// Without this the engine would take ownership of what create() returns and delete it, which must
// not happen to a static or to the object passed to install().
template <typename T>
T *unowned(T *object)
{
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

constexpr char kInstalledMotion[] = "kestroMotion";

} // namespace

void Motion::install(QQmlEngine &engine, Motion &motion)
{
    engine.setProperty(kInstalledMotion, QVariant::fromValue(static_cast<QObject *>(&motion)));
}

Motion *Motion::create(QQmlEngine *engine, QJSEngine *)
{
    // An engine without the property yields an invalid variant, so the cast gives null and the
    // fallback below runs.
    if (auto *installed = qobject_cast<Motion *>(engine->property(kInstalledMotion).value<QObject *>()))
        return unowned(installed);
    return new Motion(true); // owned by the engine
}

void Motion::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    Q_EMIT enabledChanged();
}

void Motion::setLively(bool on)
{
    if (on == m_lively)
        return;
    m_lively = on;
    Q_EMIT livelyChanged();
}

QEasingCurve Motion::easing(const QString &name)
{
    if (name == QLatin1String("easeOut"))
        return bezier(0, 0, 0.58, 1);
    if (name == QLatin1String("easeInOut"))
        return bezier(0.42, 0, 0.58, 1);
    if (name == QLatin1String("easeInOutSine"))
        return bezier(0.445, 0.05, 0.55, 0.95);
    if (name == QLatin1String("backOut"))
        return bezier(0.175, 0.885, 0.32, 1.275);
    if (name == QLatin1String("entrance"))
        return bezier(0.2, 0.9, 0.25, 1.15);
    if (name == QLatin1String("outCubic"))
        return QEasingCurve(QEasingCurve::OutCubic);
    if (name == QLatin1String("elasticOut")) {
        QEasingCurve curve(QEasingCurve::OutElastic);
        curve.setAmplitude(1.0);
        curve.setPeriod(0.4);
        return curve;
    }
    // An unknown name ends up here, so a misspelt curve runs linearly and reports nothing.
    return QEasingCurve(QEasingCurve::Linear);
}

double Motion::curve(const QString &name, double t)
{
    return easing(name).valueForProgress(t);
}

EntranceKeys *EntranceKeys::create(QQmlEngine *, QJSEngine *)
{
    static EntranceKeys keys;
    return unowned(&keys);
}

bool EntranceKeys::claim(const QString &key)
{
    // The first claim of a key returns true; a later one, or one made after addAll() listed the
    // key, returns false.
    auto &keys = shownKeys();
    if (keys.contains(key))
        return false;
    keys.insert(key);
    return true;
}

void EntranceKeys::addAll(const QStringList &keys)
{
    for (const QString &key : keys)
        shownKeys().insert(key);
}

bool EntranceKeys::contains(const QString &key)
{
    return shownKeys().contains(key);
}

void ClipboardText::setText(const QString &text)
{
    if (auto *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

ClipboardText *ClipboardText::create(QQmlEngine *, QJSEngine *)
{
    static ClipboardText clipboard;
    return unowned(&clipboard);
}

} // namespace kestro
