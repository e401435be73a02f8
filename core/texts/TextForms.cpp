/*
 * Fills the counted labels from the text table and fixes the base direction of a paragraph. Only n
 * == 1 takes the singular row; 0 and negative numbers take the plural one.
 */
#include "core/texts/TextForms.h"

#include "core/texts/Localisation.h"

namespace kestro {

QString filesCountText(int n)
{
    return fillPlaceholder(uiText(n == 1 ? "filesCountOneFmt" : "filesCountFmt"), u"{n}", QString::number(n));
}

QString formatsCountText(int n)
{
    return fillPlaceholder(uiText(n == 1 ? "formatsCountOneFmt" : "formatsCountFmt"), u"{n}", QString::number(n));
}

QString inParagraphDirection(const QString &text, bool rtl)
{
    if (!rtl)
        return text;
    // The first strongly directed character decides: "12 Kestro" passes over the digits and blank,
    // meets K and gets the mark U+200F. A text with no such character is returned unmarked.
    for (const QChar c : text) {
        switch (c.direction()) {
        case QChar::DirL:
            return QChar(0x200F) + text;
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
            return text; // already right to left
        default:
            continue; // neutral: digits, blanks, punctuation
        }
    }
    return text;
}

} // namespace kestro
