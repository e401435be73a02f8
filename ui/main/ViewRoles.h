#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QMetaType>
#include <QVariant>

#include <initializer_list>

namespace kestro {

// The roles of a list whose entries are row views (gadgets): each property
// of a view is a role of the same name from `first` on, one role per name
// across the views, so that a delegate takes every field as a required
// property. Where an entry's view lacks a role, it answers with the empty
// value of the role's type, never undefined.
class ViewRoles {
public:
    ViewRoles(int first, std::initializer_list<const QMetaObject *> views);

    QHash<int, QByteArray> names() const;
    QVariant read(const QMetaObject &view, const void *gadget, int role) const;
    // The roles whose values differ between two gadgets of `view`.
    QList<int> changed(const QMetaObject &view, const void *before, const void *after) const;
    // Every role of this list.
    QList<int> all() const;

    template <typename View>
    QVariant read(const View &v, int role) const
    {
        return read(View::staticMetaObject, &v, role);
    }
    template <typename View>
    QList<int> changed(const View &before, const View &after) const
    {
        return changed(View::staticMetaObject, &before, &after);
    }

private:
    struct Role {
        QByteArray name;
        QMetaType type;
        QHash<const QMetaObject *, int> property; // by view, the property's index
    };
    int m_first;
    QList<Role> m_roles;
};

} // namespace kestro
