/*
 * Packs both theme variants of a colour into a map for QML.
 */
#include "ui/main/ThemedColor.h"

namespace kestro {

QVariantMap toVariant(const ThemedColor &c)
{
    return {{"dark", c.dark}, {"light", c.light}};
}

} // namespace kestro
