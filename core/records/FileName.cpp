#include "core/records/FileName.h"

#include "core/records/DownloadTask.h"

#include <QRegularExpression>

namespace kestro {

QString sanitizeFileName(const QString &name)
{
    return sanitizedFileName(name).value_or(QStringLiteral("download"));
}

QString sanitizeExtension(const QString &ext)
{
    constexpr qsizetype maxLength = 16;
    if (ext.isEmpty() || ext.size() > maxLength)
        return {};
    for (const QChar c : ext) {
        if (!c.isLetterOrNumber())
            return {};
    }
    return ext;
}

std::optional<QString> sanitizedFileName(const QString &name)
{
    static const QRegularExpression forbidden(QStringLiteral(R"([<>:"/\\|?*])"));
    static const QRegularExpression blanks(QStringLiteral(R"(\s+)"));
    constexpr qsizetype maxLength = 120;

    QString out = name;
    out.replace(forbidden, QStringLiteral("_"));
    // Tabs and line breaks are white space and become blanks below; other
    // control characters cannot be part of a sensible file name.
    out.removeIf([](QChar c) { return c.category() == QChar::Other_Control && !c.isSpace(); });
    out.replace(blanks, QStringLiteral(" "));
    out = out.trimmed();
    if (out.size() > maxLength) {
        // Never cut a surrogate pair in half: a lone half is not a character.
        const qsizetype cut = out.at(maxLength - 1).isHighSurrogate() ? maxLength - 1 : maxLength;
        out.truncate(cut);
    }
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return std::nullopt;
    return out;
}

QString taskFilePath(const DownloadTask &task)
{
    QString name = sanitizeFileName(task.customName.value_or(task.info.title));
    // The extension may come from outside too (a suggested name, a site).
    const QString ext = task.info.formats.isEmpty() ? QString() : sanitizeExtension(task.info.formats.first().ext);
    if (!ext.isEmpty() && !name.toLower().endsWith(QLatin1Char('.') + ext.toLower()))
        name += QLatin1Char('.') + ext;
    if (task.outputDir.isEmpty())
        return name;
    if (task.outputDir.endsWith(QLatin1Char('/')))
        return task.outputDir + name;
    return task.outputDir + QLatin1Char('/') + name;
}

} // namespace kestro
