#include "ui/main/TextsModel.h"

#include "core/texts/Localisation.h"
#include "core/texts/TextForms.h"

namespace kestro {

TextsModel::TextsModel(QObject *parent) : QObject(parent), m_seen(lang()) { }

QString TextsModel::lang() const
{
    return appLangName(currentLang());
}

bool TextsModel::rtl() const
{
    return currentLang() == AppLang::ar;
}

QString TextsModel::t(const QString &key, const QString &) const
{
    return inParagraphDirection(kestro::uiText(key), rtl());
}

QString TextsModel::paragraph(const QString &text, const QString &) const
{
    return inParagraphDirection(text, rtl());
}

void TextsModel::refresh()
{
    if (lang() == m_seen)
        return;
    m_seen = lang();
    Q_EMIT langChanged();
}

} // namespace kestro
