#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

namespace kestro {

// A key as QSettings spells it: no empty parts between, before or after its
// slashes ("/a//b/" is "a/b").
QString iniKey(const QString &key);

// The INI file QSettings (IniFormat) writes for `values`, byte for byte: one
// section per first part of the keys ("General" for keys without one), in
// name order, each key's line in name order, values escaped and typed as
// QSettings reads them back.
QByteArray iniText(const QMap<QString, QVariant> &values);

} // namespace kestro
