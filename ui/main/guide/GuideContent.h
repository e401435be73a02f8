#pragma once

#include "core/texts/Localisation.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <array>

namespace kestro {

// One numbered section of the guide.
struct GuideSection {
    QString title;
    QString body;
};

// The guide's six sections in `lang`; the texts live here, not in the
// localisation table.
std::array<GuideSection, 6> guideSections(AppLang lang);

// The guide page's content for QML: sections(lang) gives maps of number,
// icon, title and body.
class GuideContent : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
public:
    using QObject::QObject;
    Q_INVOKABLE QVariantList sections(const QString &lang) const;
};

} // namespace kestro
