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

QString withoutHiddenControls(const QString &text)
{
    QString out = text;
    // Tabs and line breaks are white space; other control characters cannot
    // be part of a sensible name.
    out.removeIf([](QChar c) { return c.category() == QChar::Other_Control && !c.isSpace(); });
    // Invisible format characters go too: a right-to-left override shows
    // "photo\u202Egpj.sh" as "photohs.jpg". The two joiners stay, since
    // some scripts and emoji need them.
    out.removeIf(
        [](QChar c) { return c.category() == QChar::Other_Format && c != QChar(0x200C) && c != QChar(0x200D); });
    return out;
}

std::optional<QString> sanitizedFileName(const QString &name)
{
    static const QRegularExpression forbidden(QStringLiteral(R"([<>:"/\\|?*])"));
    static const QRegularExpression blanks(QStringLiteral(R"(\s+)"));
    constexpr qsizetype maxLength = 120;

    QString out = withoutHiddenControls(name);
    out.replace(forbidden, QStringLiteral("_"));
    out.replace(blanks, QStringLiteral(" "));
    out = out.trimmed();
    if (out.size() > maxLength) {
        // A long name loses the end of its stem, not its extension.
        const qsizetype dot = out.lastIndexOf(QLatin1Char('.'));
        const QString ext = dot > 0 ? out.mid(dot) : QString();
        const bool keepExt = !ext.isEmpty() && !sanitizeExtension(ext.mid(1)).isEmpty();
        qsizetype cut = maxLength - (keepExt ? ext.size() : 0);
        // Never cut a surrogate pair in half: a lone half is not a character.
        if (out.at(cut - 1).isHighSurrogate())
            --cut;
        out = out.left(cut).trimmed() + (keepExt ? ext : QString());
    }
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return std::nullopt;
    return out;
}

QString taskFilePath(const DownloadTask &task)
{
    if (task.targetPath && !task.targetPath->isEmpty())
        return *task.targetPath;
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
