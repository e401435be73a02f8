#pragma once

#include "core/records/Json.h"

#include <QFile>
#include <QtTest>

namespace kestro::test {

// A golden file of this folder, parsed with its key order kept.
inline Json goldenJson(const QString &name)
{
    const QString path =
        qEnvironmentVariable("KESTRO_SOURCE_DIR") + QStringLiteral("/tests/core/records/golden/") + name;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing golden file %s", qPrintable(path));
    return Json::parse(file.readAll().toStdString());
}

inline QDateTime goldenTime()
{
    return QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30, 123));
}

} // namespace kestro::test
