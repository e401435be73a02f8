#include "youtube/clipforge/DashManifest.h"

#include "youtube/clipforge/ClipforgeErrors.h"

#include <QDomElement>
#include <QDomNamedNodeMap>
#include <QDomNodeList>
#include <QRegularExpression>

namespace kestro::clipforge {

namespace {

const QString notImplemented =
    QStringLiteral("This kind of DASH Stream is not yet implemented. Please open a new issue on this project GitHub.");

struct SegmentInfo {
    std::optional<QString> initialization;
    std::optional<QList<qint64>> timeline; // repeat counts
    std::optional<QStringList> segments;
};

std::optional<qint64> decimal(const QDomElement &e, const QString &name)
{
    if (!e.hasAttribute(name))
        return std::nullopt;
    bool ok = false;
    const qint64 n = e.attribute(name).toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

qint64 requiredDecimal(const QDomElement &e, const QString &name, const char *what)
{
    const auto n = decimal(e, name);
    if (!n)
        throw FormatError(QStringLiteral("DASH manifest: %1 %2 is not a number").arg(QLatin1String(what), name));
    return *n;
}

QList<QDomElement> descendants(const QDomElement &e, const QString &name)
{
    QList<QDomElement> out;
    const QDomNodeList list = e.elementsByTagName(name);
    for (int i = 0; i < list.size(); ++i)
        out.append(list.at(i).toElement());
    return out;
}

SegmentInfo applySegmentInfo(const QDomElement &element, SegmentInfo info)
{
    const QDomElement list = element.firstChildElement(QStringLiteral("SegmentList"));
    if (list.isNull())
        return info;
    const QDomElement timeline = list.firstChildElement(QStringLiteral("SegmentTimeline"));
    if (!timeline.isNull()) {
        QList<qint64> repeats;
        for (const QDomElement &s : descendants(timeline, QStringLiteral("S"))) {
            if (s.hasAttribute(QStringLiteral("d")))
                requiredDecimal(s, QStringLiteral("d"), "S");
            const qint64 r = s.hasAttribute(QStringLiteral("r")) ? requiredDecimal(s, QStringLiteral("r"), "S") : 0;
            if (r < -1)
                throw FormatError(QStringLiteral("DASH manifest: S r=%1 is below -1").arg(r));
            repeats.append(r);
        }
        info.timeline = repeats;
    }
    const QDomElement init = list.firstChildElement(QStringLiteral("Initialization"));
    info.initialization =
        init.isNull() ? std::nullopt : std::optional<QString>(init.attribute(QStringLiteral("sourceURL")));
    const QList<QDomElement> urls = descendants(list, QStringLiteral("SegmentURL"));
    if (!urls.isEmpty()) {
        QStringList media;
        for (const QDomElement &u : urls) {
            if (!u.hasAttribute(QStringLiteral("media")))
                throw FormatError(QStringLiteral("DASH manifest: SegmentURL without media"));
            media.append(u.attribute(QStringLiteral("media")));
        }
        info.segments = media;
    }
    return info;
}

std::optional<QString> absoluteBaseUrl(const QList<QDomElement> &levels)
{
    static const QRegularExpression absolute(QStringLiteral("^https?://"));
    for (const QDomElement &level : levels) {
        const QString text = level.firstChildElement(QStringLiteral("BaseURL")).text().trimmed();
        if (absolute.match(text).hasMatch())
            return text;
    }
    return std::nullopt;
}

QList<Fragment> fragmentsOf(const SegmentInfo &info)
{
    QList<Fragment> fragments;
    if (!info.timeline || !info.segments)
        return fragments;
    const QStringList &segments = *info.segments;
    qsizetype next = 0;
    for (const qint64 r : *info.timeline) {
        // Checked before taking, so a huge count costs nothing.
        if (r >= segments.size() - next)
            throw FormatError(QStringLiteral("DASH manifest: the timeline asks for more segments than listed"));
        for (qint64 k = 0; k <= r; ++k) {
            const QString &path = segments[next++];
            if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://")))
                throw FormatError(notImplemented);
            fragments.append(Fragment{path});
        }
    }
    if (!fragments.isEmpty() && info.initialization)
        fragments.prepend(Fragment{*info.initialization});
    return fragments;
}

bool hasProtection(const QDomElement &e)
{
    return !e.firstChildElement(QStringLiteral("ContentProtection")).isNull();
}

} // namespace

DashManifest DashManifest::parse(const QString &text)
{
    static const QRegularExpression dtd(QStringLiteral("<!(DOCTYPE|ENTITY)"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (dtd.match(text).hasMatch())
        throw FormatError(QStringLiteral("DASH manifest: document type declarations are not accepted"));
    DashManifest manifest;
    QString error;
    int line = 0;
    if (!manifest.m_doc.setContent(text, false, &error, &line))
        throw FormatError(QStringLiteral("DASH manifest: %1 at line %2").arg(error).arg(line));
    return manifest;
}

QList<std::shared_ptr<const StreamData>> DashManifest::streams() const
{
    QList<std::shared_ptr<const StreamData>> out;
    const QDomElement root = m_doc.documentElement();
    for (const QDomElement &period : descendants(root, QStringLiteral("Period"))) {
        const SegmentInfo periodInfo = applySegmentInfo(period, {});
        for (const QDomElement &set : descendants(period, QStringLiteral("AdaptationSet"))) {
            if (hasProtection(set))
                continue;
            const SegmentInfo setInfo = applySegmentInfo(set, periodInfo);
            for (const QDomElement &rep : descendants(set, QStringLiteral("Representation"))) {
                if (hasProtection(rep))
                    continue;
                QDomElement attrs = rep.cloneNode(false).toElement();
                const QDomNamedNodeMap inherited = set.attributes();
                for (int i = 0; i < inherited.size(); ++i) {
                    const QDomAttr a = inherited.item(i).toAttr();
                    if (!attrs.hasAttribute(a.name()))
                        attrs.setAttribute(a.name(), a.value());
                }
                if (!attrs.hasAttribute(QStringLiteral("mimeType")))
                    throw FormatError(QStringLiteral("DASH manifest: Representation without mimeType"));
                MediaType mime;
                try {
                    mime = MediaType::parse(attrs.attribute(QStringLiteral("mimeType")));
                } catch (const MediaTypeError &e) {
                    throw FormatError(QString::fromUtf8(e.what()));
                }
                if (mime.type() != QLatin1String("video") && mime.type() != QLatin1String("audio"))
                    continue;
                const auto base = absoluteBaseUrl({rep, set, period, root});
                if (!base)
                    throw FormatError(notImplemented);
                const SegmentInfo info = applySegmentInfo(rep, setInfo);

                auto d = std::make_shared<FixedStreamData>();
                d->fragmentsValue = fragmentsOf(info);
                d->tagValue = requiredDecimal(attrs, QStringLiteral("id"), "Representation");
                d->urlValue = *base;
                d->codecValue = mime;
                d->audioOnly = mime.type() == QLatin1String("audio");
                (d->audioOnly ? d->audioCodecValue : d->videoCodecValue) = mime.subtype();
                d->qualityLabelValue = QStringLiteral("DASH");
                d->widthValue = decimal(attrs, QStringLiteral("width"));
                d->heightValue = decimal(attrs, QStringLiteral("height"));
                d->framerateValue = decimal(attrs, QStringLiteral("frameRate"));
                d->bitrateValue = decimal(attrs, QStringLiteral("bandwidth"));
                d->containerValue = mime.subtype();
                d->sourceValue = StreamSource::dash;
                out.append(d);
            }
        }
    }
    return out;
}

} // namespace kestro::clipforge
