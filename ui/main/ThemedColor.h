#pragma once

#include <QString>
#include <QVariantMap>

namespace kestro {

// A colour of the status palette; most are the same in both themes.
struct ThemedColor {
    QString dark;
    QString light;
    bool operator==(const ThemedColor &) const = default;
};

// The status colours, the same on every screen.
namespace palette {
inline const ThemedColor accent{"#14B8A6", "#14B8A6"};
inline const ThemedColor lightAccent{"#5EEAD4", "#5EEAD4"};
inline const ThemedColor amber{"#C89A28", "#C89A28"};
inline const ThemedColor green{"#2DC98A", "#2DC98A"};
inline const ThemedColor red{"#E04444", "#E04444"};
inline const ThemedColor grey{"#5C6B69", "#56645F"};
} // namespace palette

// { dark, light } as QML reads it.
QVariantMap toVariant(const ThemedColor &c);

} // namespace kestro
