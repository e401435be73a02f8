#pragma once

#include <QQuickItem>
#include <QString>

namespace kestro::test {

// The first visible item of that name under `from`, depth first.
inline QQuickItem *findVisibleItem(QQuickItem *from, const QString &name)
{
    if (from->objectName() == name && from->isVisible())
        return from;
    for (QQuickItem *child : from->childItems())
        if (QQuickItem *found = findVisibleItem(child, name))
            return found;
    return nullptr;
}

} // namespace kestro::test
