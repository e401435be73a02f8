/*
 * Writes date-times as local text without a zone and reads them back, along with other ISO 8601
 * forms. Text without a zone is taken as local, which is what lets the written form be read again.
 */
#include "core/records/DateTimeText.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace kestro {

QString dateTimeText(const QDateTime &when)
{
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

std::optional<QDateTime> parseDateTimeText(QStringView text)
{
    // Extended and basic forms: 2024-05-01, 20240501, 2024-05-01T10:20,
    // 2024-05-01 10:20:30.123456Z, 20240501T102030-0500.
    static const QRegularExpression pattern(QStringLiteral(R"(^(\d{4})-?(\d\d)-?(\d\d))"
                                                           R"((?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
                                                           R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    // Groups 1 to 3 are the date, 4 to 6 the time, 7 the fraction, 8 the whole zone, 9 its sign,
    // 10 and 11 its hours and minutes. A zone can only follow a time.
    const auto m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;

    const QDate date(m.capturedView(1).toInt(), m.capturedView(2).toInt(), m.capturedView(3).toInt());
    if (!date.isValid())
        return std::nullopt;

    int ms = 0;
    // "5" is padded to 500 ms and "123456" is cut to 123 ms.
    if (m.hasCaptured(7))
        ms = m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    // Groups that did not take part read as 0, so a date alone means midnight.
    const QTime time(m.capturedView(4).toInt(), m.capturedView(5).toInt(), m.capturedView(6).toInt(), ms);
    if (!time.isValid())
        return std::nullopt;

    if (!m.hasCaptured(8))
        return QDateTime(date, time);

    // Stays 0 for "Z", which has no sign group. "-0500" gives 300 minutes and so -18000 seconds.
    int offsetSeconds = 0;
    if (m.hasCaptured(9)) {
        const int minutes = m.capturedView(10).toInt() * 60 + m.capturedView(11).toInt();
        offsetSeconds = (m.capturedView(9) == QLatin1String("-") ? -60 : 60) * minutes;
    }
    return QDateTime(date, time, QTimeZone(offsetSeconds)).toLocalTime();
}

std::optional<QDateTime> storedDateTime(const Json &obj, const char *key)
{
    const Json *v = json::find(obj, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return parseDateTimeText(jsonText(*v));
}

} // namespace kestro
