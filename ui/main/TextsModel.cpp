#include "ui/main/TextsModel.h"

#include "core/texts/Localisation.h"
#include "core/texts/TextForms.h"

namespace kestro {

TextsModel::TextsModel(QObject *parent) : QObject(parent), m_seen(langChanges()) { }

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

QString TextsModel::filesCount(int n, const QString &) const
{
    return filesCountText(n);
}

void TextsModel::refresh()
{
    // Counted, not compared: the language may have changed and come back
    // since, after the screens read it.
    if (langChanges() == m_seen)
        return;
    m_seen = langChanges();
    Q_EMIT langChanged();
}

} // namespace kestro
