/*
 * Merges the properties of several gadget types into one numbered set of list roles. The
 * constructor fills m_roles once, and a role's number is its position there plus m_first, which
 * the other methods rely on. Reading and comparing go from the role to the property index recorded
 * for the given view.
 */
#include "ui/main/ViewRoles.h"

#include <QMetaProperty>

namespace kestro {

ViewRoles::ViewRoles(int first, std::initializer_list<const QMetaObject *> views) : m_first(first)
{
    // With first 100 and views {name, size} and {size, eta}, name gets 100, size 101 and eta 102.
    // Reordering the views renumbers the roles.
    for (const QMetaObject *view : views)
        for (int i = view->propertyOffset(); i < view->propertyCount(); ++i) {
            const QMetaProperty p = view->property(i);
            auto same = std::find_if(m_roles.begin(), m_roles.end(), [&](const Role &r) { return r.name == p.name(); });
            if (same == m_roles.end()) {
                m_roles.append({p.name(), p.metaType(), {}});
                // Appending may move the list's storage, so the iterator is taken afresh.
                same = m_roles.end() - 1;
            }
            Q_ASSERT(same->type == p.metaType()); // one name, one type
            same->property.insert(view, i);
        }
}

QHash<int, QByteArray> ViewRoles::names() const
{
    QHash<int, QByteArray> out;
    for (int i = 0; i < m_roles.size(); ++i)
        out.insert(m_first + i, m_roles[i].name);
    return out;
}

QVariant ViewRoles::read(const QMetaObject &view, const void *gadget, int role) const
{
    const int at = role - m_first;
    if (at < 0 || at >= m_roles.size())
        return {};
    const Role &r = m_roles[at];
    // Views are told apart by the address of their meta-object, so `view` must be one given to the
    // constructor.
    const int property = r.property.value(&view, -1);
    if (property < 0)
        return QVariant(r.type);
    return view.property(property).readOnGadget(gadget);
}

QList<int> ViewRoles::changed(const QMetaObject &view, const void *before, const void *after) const
{
    QList<int> out;
    for (int i = 0; i < m_roles.size(); ++i) {
        const int property = m_roles[i].property.value(&view, -1);
        // A role the view lacks is skipped, since it reads as the same empty value on both sides.
        if (property >= 0
            && view.property(property).readOnGadget(before) != view.property(property).readOnGadget(after))
            out.append(m_first + i);
    }
    return out;
}

QList<int> ViewRoles::all() const
{
    QList<int> out;
    for (int i = 0; i < m_roles.size(); ++i)
        out.append(m_first + i);
    return out;
}

} // namespace kestro
