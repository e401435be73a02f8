/*
 * Resolves a Google Drive file id to a download address with a file name, a size and the cookie to
 * send. resolveGoogleDrive asks the direct address first: an answer that is not HTML is the file
 * itself and is described from its headers. An HTML answer is read as a warning page, whose form
 * driveConfirmUrl turns into a confirmed address, which is then probed for size and name. One
 * deadline covers all requests, and cookies set on the way are merged into the next request and
 * the result. A page without a usable form ends in LoginNeededError if it asks for sign-in,
 * otherwise in null.
 */
#include "extractors/GoogleDrive.h"

#include "core/base/AppError.h"
#include "core/engine/HttpHeaders.h"
#include "core/records/FileName.h"
#include "core/texts/Localisation.h"
#include "extractors/DirectLink.h"
#include "extractors/ExtractorConfig.h"
#include "extractors/ExtractorHttp.h"
#include "extractors/SiteTable.h"
#include "extractors/Toolkit.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrlQuery>

#include <stdexcept>

namespace kestro {

namespace {

// Encodes for a query as forms do: "a b&c" becomes "a+b%26c". A real plus has already become %2B
// when the blanks are replaced, so the two cannot be confused.
QString encodeQueryComponent(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text)).replace(QLatin1String("%20"), QLatin1String("+"));
}

// Drive's cookie goes only to Drive's own hosts, over https.
bool isDriveAddress(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && isDriveHost(url.host());
}

// Cuts a step's own limit to what is left of the whole: 8000 with 3000 left gives 3000, and 0 once
// the time is up. The result must not go below zero, because ExtractorHttp takes a negative time
// as no limit.
int within(int limitMs, const QDeadlineTimer &total)
{
    return int(qMin<qint64>(limitMs, qMax<qint64>(0, total.remainingTime())));
}

// The length counts only when strictly greater than `above`. With 0, an empty answer reads as
// unknown size; the probe passes 2, because it asks for two bytes and a length of 2 would describe
// just that piece.
std::optional<qint64> positiveLength(const HttpAnswer &answer, qint64 above)
{
    const auto n = http::contentLength(answer.headers);
    if (n && *n > above)
        return n;
    return std::nullopt;
}

// Without a cookie the header is left out altogether, not sent empty.
HeaderList driveHeaders(const std::optional<QString> &cookie)
{
    HeaderList headers = {{"User-Agent", UserAgent::ANDROID}};
    if (cookie && !cookie->isEmpty())
        headers.append({QByteArray("Cookie"), cookie->toUtf8()});
    return headers;
}

// Pages and headers come from outside: the scans below are hand-written so
// that their cost stays linear in the text, whatever it holds.

bool isAsciiSpace(QChar c)
{
    // The same six characters as \s in the patterns quoted below. QChar::isSpace would also accept
    // the no-break space and other Unicode blanks.
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

// Stands in for \b: a keyword next to such a character is part of a longer word. The limit of 128
// is needed because isLetterOrNumber alone accepts letters like é.
bool isWordChar(QChar c)
{
    return c.unicode() < 128 && (c.isLetterOrNumber() || c == u'_');
}

// May return text.size(), so callers check the bound before they read the character.
qsizetype skipSpaces(const QString &text, qsizetype i)
{
    while (i < text.size() && isAsciiSpace(text[i]))
        ++i;
    return i;
}

// The quoted value of `attr\s*=\s*"…"` starting at i (attr already matched
// there): the value's [start, end), or none.
std::optional<std::pair<qsizetype, qsizetype>> quotedValueAfter(const QString &text, qsizetype i, bool allowEmpty)
{
    // For `= "x"` with i at 0, the opening quote is at 2 and the result is [3, 4). Only double
    // quotes are recognised; single-quoted and bare values give none.
    i = skipSpaces(text, i);
    if (i >= text.size() || text[i] != u'=')
        return std::nullopt;
    i = skipSpaces(text, i + 1);
    if (i >= text.size() || text[i] != u'"')
        return std::nullopt;
    const qsizetype close = text.indexOf(u'"', i + 1);
    // An empty value is refused for names and form actions but allowed for an input's value, where
    // it is a legitimate field content.
    if (close < 0 || (!allowEmpty && close == i + 1))
        return std::nullopt;
    return std::pair{i + 1, close};
}

// The first `attr\s*=\s*"([^"]+)"` (case-sensitive) in a tag.
std::optional<QString> attributeValue(const QString &tag, QLatin1String attr, bool allowEmpty)
{
    // A hit without an equals sign and a quoted value behind it is passed over, and the search
    // goes on one character further.
    for (qsizetype at = tag.indexOf(attr); at >= 0; at = tag.indexOf(attr, at + 1)) {
        if (const auto value = quotedValueAfter(tag, at + attr.size(), allowEmpty))
            return tag.mid(value->first, value->second - value->first);
    }
    return std::nullopt;
}

// Both texts are raw pieces of the page; "&amp;" is still encoded in them and is decoded by
// driveConfirmUrl.
struct PageForm {
    QString action;
    QString body;
};

// The first `<form[^>]*\baction\s*=\s*"([^"]+)"[^>]*>([\s\S]*?)</form>` of a
// page, case-insensitive.
std::optional<PageForm> firstForm(const QString &page)
{
    const QLatin1String open("<form");
    const QLatin1String close("</form>");
    const QLatin1String action("action");
    // No form can be complete without a closing tag. Knowing the last one up front also bounds the
    // loops and guarantees that the search for the body's end succeeds.
    const qsizetype lastClose = page.lastIndexOf(close, -1, Qt::CaseInsensitive);
    if (lastClose < 0)
        return std::nullopt;
    qsizetype tagEnd = -1;
    for (qsizetype p = page.indexOf(open, 0, Qt::CaseInsensitive); p >= 0 && p < lastClose;
         p = page.indexOf(open, p + 1, Qt::CaseInsensitive)) {
        // A later start before the same '>' only sees fewer of the candidates
        // that just failed.
        if (p < tagEnd)
            continue;
        // If no ">" follows this start, none follows a later one either, so the whole search can
        // end.
        tagEnd = page.indexOf(u'>', p + open.size());
        if (tagEnd < 0)
            return std::nullopt;
        // The greedy [^>]* tries the last "action" before the '>' first.
        for (qsizetype a = page.lastIndexOf(action, tagEnd - 1, Qt::CaseInsensitive); a >= p + open.size();
             a = a > 0 ? page.lastIndexOf(action, a - 1, Qt::CaseInsensitive) : -1) {
            // The word has to lie fully before the ">" and begin at a word border, which leaves
            // out formaction. Reading a - 1 is in range because a lies behind "<form".
            if (a + action.size() > tagEnd || isWordChar(page[a - 1]))
                continue;
            const auto value = quotedValueAfter(page, a + action.size(), false);
            if (!value)
                continue;
            // The quoted value may contain a ">" itself, so the end of the tag is looked for again
            // behind the closing quote. A failed search gives -1 + 1 = 0, which the next test
            // rejects.
            const qsizetype bodyStart = page.indexOf(u'>', value->second + 1) + 1;
            if (bodyStart <= 0 || bodyStart > lastClose)
                continue;
            // bodyStart is not beyond lastClose, so a closing tag is always found here.
            const qsizetype bodyEnd = page.indexOf(close, bodyStart, Qt::CaseInsensitive);
            return PageForm{page.mid(value->first, value->second - value->first),
                            page.mid(bodyStart, bodyEnd - bodyStart)};
        }
    }
    return std::nullopt;
}

// Every `<input\b[^>]*>` of a form body, case-insensitive, in order.
QStringList inputTags(const QString &body)
{
    const QLatin1String open("<input");
    QStringList tags;
    for (qsizetype p = body.indexOf(open, 0, Qt::CaseInsensitive); p >= 0;
         p = body.indexOf(open, p + 1, Qt::CaseInsensitive)) {
        const qsizetype after = p + open.size();
        // Leaves out longer tag names that only begin with "input".
        if (after < body.size() && isWordChar(body[after]))
            continue;
        const qsizetype end = body.indexOf(u'>', after);
        if (end < 0)
            break;
        tags << body.mid(p, end + 1 - p);
        // The loop continues behind this tag, so a "<input" inside its attributes is not taken as
        // a tag of its own.
        p = end;
    }
    return tags;
}

// `<title>([^<]+?)\s*[-–]\s*Google\s+Drive</title>`, case-sensitive.
std::optional<QString> driveTitleName(const QString &page)
{
    // "<title>a - b - Google Drive</title>" gives "a - b": the ending is checked from the right,
    // so dashes inside the name do no harm. A title that fails a check is skipped and the next
    // <title> is tried.
    const QLatin1String open("<title>");
    for (qsizetype p = page.indexOf(open); p >= 0; p = page.indexOf(open, p + 1)) {
        const qsizetype start = p + open.size();
        const qsizetype end = page.indexOf(u'<', start);
        if (end < 0)
            return std::nullopt;
        if (!QStringView(page).sliced(end).startsWith(QLatin1String("</title>")))
            continue;
        // Read the tail from the right: "Drive", blanks, "Google", blanks, a dash.
        qsizetype i = end;
        const QLatin1String drive("Drive"), google("Google");
        if (i - start < drive.size() || QStringView(page).sliced(i - drive.size(), drive.size()) != drive)
            continue;
        i -= drive.size();
        const qsizetype beforeBlanks = i;
        while (i > start && isAsciiSpace(page[i - 1]))
            --i;
        // At least one blank has to stand between the two words, while blanks between the dash and
        // "Google" are optional.
        if (i == beforeBlanks || i - start < google.size()
            || QStringView(page).sliced(i - google.size(), google.size()) != google)
            continue;
        i -= google.size();
        while (i > start && isAsciiSpace(page[i - 1]))
            --i;
        // Accepts a hyphen or an en dash (U+2013). With i at start nothing is left to read, so
        // that is tested first.
        if (i == start || (page[i - 1] != u'-' && page[i - 1] != QChar(0x2013)))
            continue;
        qsizetype nameEnd = --i;
        while (nameEnd > start && isAsciiSpace(page[nameEnd - 1]))
            --nameEnd;
        // The lazy group holds at least one character.
        nameEnd = std::max(nameEnd, std::min(start + 1, i));
        // Happens only when the title begins with the dash; there is no character before it that
        // could be the name.
        if (nameEnd == start)
            continue;
        return page.mid(start, nameEnd - start);
    }
    return std::nullopt;
}

// `uc-name-size"><a[^>]*>([^<]+)</a>`, case-sensitive.
std::optional<QString> ucNameSize(const QString &page)
{
    // `uc-name-size"><a href="x">film.mp4</a>` gives film.mp4. A link with empty text or with a
    // nested tag is passed over, and the next mark is tried.
    const QLatin1String mark("uc-name-size\"><a");
    for (qsizetype p = page.indexOf(mark); p >= 0; p = page.indexOf(mark, p + 1)) {
        const qsizetype gt = page.indexOf(u'>', p + mark.size());
        if (gt < 0)
            return std::nullopt;
        const qsizetype lt = page.indexOf(u'<', gt + 1);
        if (lt < 0)
            return std::nullopt;
        if (lt > gt + 1 && QStringView(page).sliced(lt).startsWith(QLatin1String("</a>")))
            return page.mid(gt + 1, lt - gt - 1);
    }
    return std::nullopt;
}

// Splits a joined Set-Cookie text at every "," followed by `[^ ;]+=`, so
// that the comma of an expiry date stays inside its cookie.
QStringList splitSetCookie(const QString &text)
{
    // In "a=1; expires=Wed, X GMT,b=2" the first comma is followed by a blank, so it stays; the
    // second is followed by "b=", so the text is split there into two cookies. runEnd and eq only
    // move forward over the whole loop, which is what keeps the cost linear even for a text full
    // of commas.
    QStringList pieces;
    qsizetype pieceStart = 0;
    qsizetype runEnd = 0; // first ' ' or ';' at or after the current comma + 1
    qsizetype eq = 0;     // first '=' at or after the current comma + 2
    for (qsizetype c = text.indexOf(u','); c >= 0; c = text.indexOf(u',', c + 1)) {
        runEnd = std::max(runEnd, c + 1);
        while (runEnd < text.size() && text[runEnd] != u' ' && text[runEnd] != u';')
            ++runEnd;
        // Starts at c + 2 because the name before "=" needs at least one character.
        eq = std::max(eq, c + 2);
        while (eq < text.size() && text[eq] != u'=')
            ++eq;
        if (eq < runEnd) {
            pieces << text.mid(pieceStart, c - pieceStart);
            pieceStart = c + 1;
        }
    }
    // The rest is always added, so a text without a splitting comma comes back as one piece.
    pieces << text.mid(pieceStart);
    return pieces;
}

} // namespace

// An id in the query wins over one in the path. From the path, /file/d/1AbCdEfGhIjK/view gives
// 1AbCdEfGhIjK; shorter runs than ten characters are not taken as ids. Folder links match as well,
// and the result does not tell them from files.
std::optional<QString> googleDriveFileId(const QString &link)
{
    const auto url = tryParseUrl(link);
    if (!url || !isDriveHost(url->host()))
        return std::nullopt;
    const QUrlQuery query(*url);
    if (query.hasQueryItem(QStringLiteral("id")))
        return query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
    static const QRegularExpression inPath(QStringLiteral("/(?:file/d|d|drive/folders)/([a-zA-Z0-9_-]{10,})"));
    const auto m = inPath.match(url->path());
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

QString driveViewUrl(const QString &fileId)
{
    return QStringLiteral("https://%1/file/d/%2/view").arg(QLatin1String(hosts::driveWeb), fileId);
}

// Both values go in with one arg call. In two chained calls, an escape such as %2F in the encoded
// id could be taken for the placeholder %2.
QString driveDownloadUrl(const QString &fileId)
{
    return QStringLiteral("https://%1/download?id=%2&export=download&authuser=0")
        .arg(QLatin1String(hosts::driveContent), encodeQueryComponent(fileId));
}

// Rebuilds as a plain address what submitting the page's form would request. Null when the page
// has no form, when its action does not mention download, or when the resolved target is not
// http(s).
std::optional<QString> driveConfirmUrl(const QString &page, const QString &fileId, const QUrl &pageUrl)
{
    const auto form = firstForm(page);
    if (!form)
        return std::nullopt;
    const QString action = QString(form->action).replace(QLatin1String("&amp;"), QLatin1String("&"));
    if (!action.contains(QLatin1String("download")))
        return std::nullopt;

    QList<QPair<QString, QString>> fields;
    // A repeated name keeps its first position but takes the last value, so each name is sent once
    // from the fields.
    auto set = [&fields](const QString &name, const QString &value) {
        for (auto &field : fields) {
            if (field.first == name) {
                field.second = value;
                return;
            }
        }
        fields.append({name, value});
    };
    auto has = [&fields](const QString &name) {
        return std::any_of(fields.begin(), fields.end(), [&](const auto &f) { return f.first == name; });
    };
    for (const QString &tag : inputTags(form->body)) {
        // An input without a name is not submitted by a form, so it is skipped.
        const auto name = attributeValue(tag, QLatin1String("name"), false);
        if (!name)
            continue;
        const auto value = attributeValue(tag, QLatin1String("value"), true);
        set(*name, value ? QString(*value).replace(QLatin1String("&amp;"), QLatin1String("&")) : QString());
    }
    // The form may leave these two out; they are added only when no field of that name exists.
    if (!has(QStringLiteral("id")))
        fields.append({QStringLiteral("id"), fileId});
    if (!has(QStringLiteral("export")))
        fields.append({QStringLiteral("export"), QStringLiteral("download")});

    // The action may be relative to the warning page, and may carry a query.
    const QUrl target = pageUrl.isEmpty() ? QUrl(action) : pageUrl.resolved(QUrl(action));
    if (!isHttpUrl(target))
        return std::nullopt;
    QStringList pairs;
    for (const auto &[name, value] : std::as_const(fields))
        pairs << encodeQueryComponent(name) + QLatin1Char('=') + encodeQueryComponent(value);
    const QString base = target.toString(QUrl::FullyEncoded | QUrl::RemoveFragment);
    return base + (target.hasQuery() ? QLatin1Char('&') : QLatin1Char('?')) + pairs.join(QLatin1Char('&'));
}

// The link text is preferred to the title. The first scan that finds something decides: if its
// text is blank after trimming, the result is null and the other scan is not asked.
std::optional<QString> driveFileNameFromPage(const QString &page)
{
    static const QRegularExpression entity(QStringLiteral("&(amp|lt|gt|quot|#39);"));
    for (const auto &find : {ucNameSize, driveTitleName}) {
        const auto found = find(page);
        if (!found)
            continue;
        const QString raw = *found;
        QString name;
        qsizetype last = 0;
        // One pass over the raw text, with decoded characters never read again: "&amp;lt;" gives
        // "&lt;", not "<". Replacing one entity after another could decode it twice.
        for (auto it = entity.globalMatch(raw); it.hasNext();) {
            const auto e = it.next();
            const QString which = e.captured(1);
            name += QStringView(raw).mid(last, e.capturedStart() - last);
            name += which == QLatin1String("amp") ? QStringLiteral("&")
                : which == QLatin1String("lt")    ? QStringLiteral("<")
                : which == QLatin1String("gt")    ? QStringLiteral(">")
                : which == QLatin1String("quot")  ? QStringLiteral("\"")
                                                  : QStringLiteral("'");
            last = e.capturedEnd();
        }
        name += QStringView(raw).mid(last);
        name = name.trimmed();
        if (name.isEmpty())
            return std::nullopt;
        return name;
    }
    return std::nullopt;
}

// Asked only when the page has no usable confirm form. The page is lowered first, so each mark has
// to be in lower case to match.
bool isGoogleSignInPage(const QString &page)
{
    const QString lower = page.toLower();
    const QStringList marks = {QLatin1String(hosts::googleAccounts) + QStringLiteral("/servicelogin"),
                               QStringLiteral("/accounts/signin"),
                               QStringLiteral("\"signinurl\""),
                               QStringLiteral("you need access"),
                               QStringLiteral("request access"),
                               QStringLiteral("sign in to continue")};
    return std::any_of(marks.begin(), marks.end(), [&](const QString &m) { return lower.contains(m); });
}

// Names that tell nothing about the file: the query is cut off, then everything up to the last
// slash. "/uc?id=1" comes down to "uc" and is generic; "download_12" is too, but "download.pdf" is
// a real name.
bool isGenericDriveName(const QString &text)
{
    QString t = text.toLower().section(QLatin1Char('?'), 0, 0);
    t = t.mid(t.lastIndexOf(QLatin1Char('/')) + 1).trimmed();
    return t.isEmpty() || t == QLatin1String("download") || t == QLatin1String("uc")
        || t.startsWith(QLatin1String("download_"));
}

// Takes a Content-Disposition value or a bare name. A bare name needs a dot to be accepted, and a
// generic one from either source is replaced: the id 1AbCdEfGhIjK gives gdrive_1AbCdEfG. Throws
// std::invalid_argument when the header's name has a broken percent escape.
QString driveFileName(const QString &valueOrName, const QString &fileId)
{
    if (const auto raw = dispositionFileName(valueOrName)) {
        const auto decoded = http::decodeUriComponent(*raw);
        if (!decoded)
            throw std::invalid_argument("malformed percent escape in Content-Disposition");
        if (!isGenericDriveName(*decoded))
            return *decoded;
    } else if (!isGenericDriveName(valueOrName) && valueOrName.contains(QLatin1Char('.'))) {
        return valueOrName;
    }
    return QStringLiteral("gdrive_") + fileId.left(8);
}

// The second header wins for a name in both, at the place of the first: "a=1; b=2" with "b=3; c=4"
// gives "a=1; b=3; c=4". Only the first "=" splits a piece, so values may contain more of them.
// Null when no cookie is left.
std::optional<QString> mergeCookieHeaders(const std::optional<QString> &first, const std::optional<QString> &second)
{
    QList<QPair<QString, QString>> cookies;
    for (const auto &header : {first, second}) {
        if (!header || header->isEmpty())
            continue;
        for (const QString &piece : header->split(QLatin1Char(';'))) {
            const QString p = piece.trimmed();
            const qsizetype eq = p.indexOf(QLatin1Char('='));
            if (eq <= 0)
                continue;
            const QString name = p.left(eq).trimmed();
            const QString value = p.mid(eq + 1).trimmed();
            auto it = std::find_if(cookies.begin(), cookies.end(), [&](const auto &c) { return c.first == name; });
            if (it != cookies.end())
                it->second = value;
            else
                cookies.append({name, value});
        }
    }
    if (cookies.isEmpty())
        return std::nullopt;
    QStringList pairs;
    for (const auto &[name, value] : std::as_const(cookies))
        pairs << name + QLatin1Char('=') + value;
    return pairs.join(QStringLiteral("; "));
}

// Turns Set-Cookie text into the form of a Cookie header, ready for mergeCookieHeaders. Of each
// cookie only the part before the first ";" is kept, since the path, expiry and other attributes
// are not sent back.
std::optional<QString> cookiesFromSetCookie(const std::optional<QString> &setCookie)
{
    if (!setCookie || setCookie->isEmpty())
        return std::nullopt;
    QStringList kept;
    for (const QString &line : setCookie->split(QLatin1Char('\n'))) {
        for (const QString &piece : splitSetCookie(line)) {
            const QString cookie = piece.section(QLatin1Char(';'), 0, 0).trimmed();
            if (!cookie.contains(QLatin1Char('=')) || cookie.toLower().startsWith(QLatin1String("expires")))
                continue;
            kept << cookie;
        }
    }
    if (kept.isEmpty())
        return std::nullopt;
    return kept.join(QStringLiteral("; "));
}

QCoro::Task<std::optional<DriveDownload>> resolveGoogleDrive(ExtractorConfig config, QString fileId,
                                                             std::optional<QString> cookie)
{
    // Starts before the first request, so later steps get only what earlier ones have left.
    const QDeadlineTimer total(config.driveTotalMs);
    const QString direct = driveDownloadUrl(fileId);
    ExtractorHttp http(config.hostMap);

    ExtractorHttp::Request first;
    first.url = QUrl(direct);
    first.headers = driveHeaders(cookie);
    first.headTimeoutMs = within(config.driveFirstMs, total);
    // Asked for redirect targets as well, so the cookie stays behind when the answer leads away
    // from Drive's hosts.
    first.cookieAllowed = isDriveAddress;
    auto sending = http.send(std::move(first));
    HttpAnswer answer = co_await std::move(sending);
    DriveDownload result;
    // Merged before the answer is judged, because both the direct file and the confirmed download
    // carry this cookie onward.
    result.cookie = mergeCookieHeaders(cookie, cookiesFromSetCookie(answer.header(QStringLiteral("set-cookie"))));

    if (!http::isHtml(answer.headers)) {
        answer.reply.abort(); // the file itself: not read here
        // A missing header becomes an empty text. A malformed name in it throws and ends the
        // resolution here, unlike in the probe below.
        result.fileName = sanitizeFileName(
            driveFileName(answer.header(QStringLiteral("content-disposition")).value_or(QString()), fileId));
        result.size = positiveLength(answer, 0);
        result.url = direct;
        co_return result;
    }

    auto reading = ExtractorHttp::readBody(answer, config.driveCap, within(config.driveTotalMs, total));
    const QByteArray bytes = co_await std::move(reading);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString page = utf8(bytes);
    // The decoding happens when the text is assigned to page, so the error can be asked for only
    // afterwards.
    if (utf8.hasError())
        throw std::runtime_error("Google Drive page is not UTF-8");

    // Resolved against the final address, since redirects may have moved the page and its form
    // action can be relative.
    const auto confirm = driveConfirmUrl(page, fileId, answer.url);
    if (!confirm) {
        // Looked at only after the form, so a warning page that also mentions signing in is still
        // followed.
        if (isGoogleSignInPage(page))
            throw LoginNeededError(kestro::uiText("loginNeededTitle") + QStringLiteral(" (Google Drive)"),
                                   driveViewUrl(fileId));
        co_return std::nullopt;
    }
    const auto pageName = driveFileNameFromPage(page);

    std::optional<QString> probeName;
    try {
        ExtractorHttp::Request probe;
        probe.url = QUrl(*confirm);
        // Uses the merged cookie, which includes what the warning page has just set.
        probe.headers = driveHeaders(result.cookie);
        // Two bytes are enough to learn the full size from Content-Range without fetching the
        // file.
        probe.headers.append({QByteArray("Range"), QByteArray("bytes=0-1")});
        probe.headTimeoutMs = within(config.driveConfirmMs, total);
        probe.cookieAllowed = isDriveAddress;
        auto probing = http.send(std::move(probe));
        HttpAnswer head = co_await std::move(probing);
        head.reply.abort();
        // An HTML answer is not the file; its length, name and cookies are ignored, and the
        // confirmed address is still returned.
        if (!http::isHtml(head.headers)) {
            // A size in bytes, which hides the deadline of the same name inside this block. "bytes
            // 0-1/5000" gives 5000; without a usable range header, a Content-Length above 2 is
            // taken.
            const auto total = http::contentRangeTotal(head.headers);
            result.size = total ? total : positiveLength(head, 2);
            // A try of its own, so that a malformed name costs only the name and the cookies below
            // are still merged.
            try {
                probeName =
                    driveFileName(head.header(QStringLiteral("content-disposition")).value_or(QString()), fileId);
            } catch (const std::invalid_argument &) {
            }
            result.cookie =
                mergeCookieHeaders(result.cookie, cookiesFromSetCookie(head.header(QStringLiteral("set-cookie"))));
        }
    } catch (const std::exception &) {
        // The resolution stands without the probe's size and name.
    }

    // The page's name comes first unless it is generic, then the probe's, then gdrive_ with the
    // start of the id. The probe's name needs no such test, because driveFileName has already
    // replaced generic ones.
    const QString name = pageName && !isGenericDriveName(*pageName) ? *pageName
        : probeName                                                 ? *probeName
                                                                    : driveFileName(QString(), fileId);
    result.fileName = sanitizeFileName(name);
    result.url = *confirm;
    co_return result;
}

} // namespace kestro
