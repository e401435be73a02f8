#include "core/records/SizeText.h"

#include <QRegularExpression>

namespace kestro {

QString formatSize(qint64 bytes)
{
    constexpr qint64 kib = 1024, mib = kib * 1024, gib = mib * 1024;
    if (bytes > gib)
        return QString::number(double(bytes) / gib, 'f', 1) + QStringLiteral(" GB");
    if (bytes > mib)
        return QString::number(double(bytes) / mib, 'f', 1) + QStringLiteral(" MB");
    if (bytes <= kib)
        return QString::number(bytes) + QStringLiteral(" B");
    return QString::number(double(bytes) / kib, 'f', 0) + QStringLiteral(" KB");
}

QString formatSizeCompact(qint64 bytes)
{
    static const char *const units[] = {"B", "KB", "MB", "GB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    const int decimals = unit > 0 && value < 100 ? 1 : 0;
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

double parseSpeed(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(R"(([0-9.]+)\s*(KB|MB|GB|B)/s)"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (text.isEmpty())
        return 0;
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const double number = m.captured(1).toDouble(&ok);
    if (!ok)
        return 0;
    const QString unit = m.captured(2).toUpper();
    if (unit == QLatin1String("GB"))
        return number * 1024 * 1024;
    if (unit == QLatin1String("MB"))
        return number * 1024;
    if (unit == QLatin1String("B"))
        return number / 1024;
    return number;
}

} // namespace kestro
