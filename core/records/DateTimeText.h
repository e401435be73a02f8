#pragma once

#include "core/records/Json.h"

#include <QDateTime>
#include <QStringView>
#include <optional>

namespace kestro {

// Stored date-times are ISO 8601 local time without a zone suffix:
// "2024-05-01T10:20:30.123" (microseconds would follow the milliseconds when
// not zero; QDateTime keeps none, so they never appear).
QString dateTimeText(const QDateTime &when);

// Reads any ISO 8601 date or date-time: date-only texts give local midnight,
// a "Z" or "+hh:mm" suffix is converted to local time, fractions beyond
// milliseconds are dropped. Anything else gives nullopt.
std::optional<QDateTime> parseDateTimeText(QStringView text);

// The stored date-time under `key`: nullopt when absent, not a text, or not
// readable (stored times are never a reason to refuse a record).
std::optional<QDateTime> storedDateTime(const Json &obj, const char *key);

} // namespace kestro
