#include "core/texts/TextForms.h"

#include "core/texts/Localisation.h"

namespace kestro {

QString filesCountText(int n)
{
    return fillPlaceholder(uiText(n == 1 ? "filesCountOneFmt" : "filesCountFmt"), u"{n}", QString::number(n));
}

} // namespace kestro
