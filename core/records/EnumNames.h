#pragma once

#include <QString>
#include <array>
#include <optional>

namespace kestro {

// Enumerations are stored by their bare value name ("queued") and shown in
// their text form, the enumeration's name, a dot and the value name
// ("DownloadStatus.queued"). An enumeration opts in by specialising EnumNames
// with `type` and `values` in declaration order.
template <typename E>
struct EnumNames;

template <typename E>
QString nameOf(E value)
{
    return QString::fromLatin1(EnumNames<E>::values[std::size_t(value)]);
}

template <typename E>
QString textOf(E value)
{
    return QString::fromLatin1(EnumNames<E>::type) + QLatin1Char('.') + nameOf(value);
}

template <typename E>
std::optional<E> enumFromName(QStringView name)
{
    const auto &values = EnumNames<E>::values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (name == QLatin1String(values[i]))
            return E(i);
    }
    return std::nullopt;
}

} // namespace kestro
