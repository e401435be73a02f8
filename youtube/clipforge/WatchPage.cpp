/*
 * Fetches a video's watch page and reads the data embedded in it. WatchPage::get requests the page
 * and passes the answer to fromAnswer, which checks it and builds the page object; ytcfg,
 * playerResponse and initialData later parse their own part on first call and store it in State.
 * Copies of a page share that State through a shared_ptr, so a part parsed through one copy is
 * there for the others. The lazy filling takes no lock, so first use belongs to one thread at a
 * time. InitialData walks fixed JSON paths and answers none when a step it needs is missing.
 */
#include "youtube/clipforge/WatchPage.h"

#include "youtube/clipforge/ClipforgeConfig.h"
#include "youtube/clipforge/ClipforgeErrors.h"
#include "youtube/clipforge/ClipforgeHttpClient.h"
#include "youtube/clipforge/JsonAfter.h"
#include "youtube/clipforge/JsonRead.h"
#include "youtube/clipforge/VideoId.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace kestro::clipforge {

namespace {

// Builds the cookie list in order of first appearance; a repeated name replaces the value but
// keeps its place. In "YSC=abc; Path=/" the pattern takes YSC with the value abc and passes over
// Path, which follows neither a line start nor a comma. The comma inside an Expires date is
// followed by a space, and a name must begin with a word character, so the date starts no pair.
QList<QPair<QString, QString>> cookiesOf(const std::optional<QString> &setCookie)
{
    QList<QPair<QString, QString>> cookies;
    auto put = [&](const QString &name, const QString &value) {
        for (auto &c : cookies) {
            if (c.first == name) {
                c.second = value;
                return;
            }
        }
        cookies.append({name, value});
    };
    if (setCookie) {
        // One header a line, each of which may hold several joined with ",".
        static const QRegularExpression pair(QStringLiteral("(?:^|,)(\\w.+?)=(.*?);"),
                                             QRegularExpression::MultilineOption);
        auto it = pair.globalMatch(*setCookie);
        while (it.hasNext()) {
            const auto m = it.next();
            put(m.captured(1), m.captured(2));
        }
    }
    // These three are put last so that they replace values the server sent under the same names.
    put(QStringLiteral("PREF"), QStringLiteral("hl=en"));
    put(QStringLiteral("SOCS"), QStringLiteral("CAI"));
    put(QStringLiteral("GPS"), QStringLiteral("1"));
    return cookies;
}

// Joins the digits found anywhere in the text, so separators and words drop out: "1,234 likes"
// gives 1234. Text without digits, or with a number too large for qint64, gives none rather than
// 0.
std::optional<qint64> digitsOf(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    static const QRegularExpression nonDigit(QStringLiteral("\\D"));
    const QString digits = QString(*text).remove(nonDigit);
    if (digits.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// Accepts a null array, which lets callers pass a failed path lookup straight in. The result
// points into that array and is valid only as long as the JSON it belongs to.
const Json *firstWith(const Json *array, const char *member)
{
    if (!array || !array->is_array())
        return nullptr;
    for (const Json &e : *array) {
        if (e.is_object() && e.contains(member))
            return &e;
    }
    return nullptr;
}

const Json *topLevelButtons(const Json &data)
{
    const Json *contents = readJsonPath(
        data, QStringLiteral("contents/twoColumnWatchNextResults/results/results/contents"), JsonType::array);
    // Found by its member name rather than by index, so other entries may stand before it in the
    // list.
    const Json *primary = firstWith(contents, "videoPrimaryInfoRenderer");
    if (!primary)
        return nullptr;
    return readJsonPath(*primary, QStringLiteral("videoPrimaryInfoRenderer/videoActions/menuRenderer/topLevelButtons"),
                        JsonType::array);
}

const QString toggleLabel = QStringLiteral("toggleButtonRenderer/defaultText/accessibility/accessibilityData/label");

} // namespace

std::optional<qint64> InitialData::likeCount() const
{
    if (!m_json.contains("contents"))
        return std::nullopt;
    const Json *buttons = topLevelButtons(m_json);
    // The empty check protects the [0] below, since indexing a constant JSON array past its end is
    // undefined.
    if (!buttons || buttons->empty())
        return std::nullopt;
    auto text =
        readJsonString((*buttons)[0],
                       QStringLiteral("segmentedLikeDislikeButtonViewModel/likeButtonViewModel/likeButtonViewModel/"
                                      "toggleButtonViewModel/toggleButtonViewModel/defaultButtonViewModel/"
                                      "buttonViewModel/accessibilityText"));
    // Without the segmented button's text, the first toggle button is taken as the like button;
    // dislikeCount relies on the same order and takes the second.
    if (!text) {
        if (const Json *toggle = firstWith(buttons, "toggleButtonRenderer"))
            text = readJsonString(*toggle, toggleLabel);
    }
    return digitsOf(text);
}

std::optional<qint64> InitialData::dislikeCount() const
{
    if (!m_json.contains("contents"))
        return std::nullopt;
    const Json *buttons = topLevelButtons(m_json);
    if (!buttons)
        return std::nullopt;
    QList<const Json *> toggles;
    for (const Json &b : *buttons) {
        if (b.is_object() && b.contains("toggleButtonRenderer"))
            toggles.append(&b);
    }
    // With a single toggle there is no telling count for dislikes, because the first one is read
    // as the likes.
    if (toggles.size() < 2)
        return std::nullopt;
    return digitsOf(readJsonString(*toggles[1], toggleLabel));
}

std::optional<QList<MusicData>> InitialData::musicData() const
{
    const Json *panels = readJsonPath(m_json, QStringLiteral("engagementPanels"), JsonType::array);
    if (!panels)
        return std::nullopt;
    const Json *panel = nullptr;
    for (const Json &p : *panels) {
        // A panel without an identifier reads as none, which does not equal the text, so the
        // search moves on to the next panel.
        if (readJsonString(p, QStringLiteral("engagementPanelSectionListRenderer/panelIdentifier"))
            == QStringLiteral("engagement-panel-structured-description")) {
            panel = &p;
            break;
        }
    }
    if (!panel)
        return std::nullopt;
    const Json *items = readJsonPath(
        *panel, QStringLiteral("engagementPanelSectionListRenderer/content/structuredDescriptionContentRenderer/items"),
        JsonType::array);
    // The items lookup may have returned null; firstWith then returns null too, and the check
    // below covers both cases.
    const Json *cardList = firstWith(items, "horizontalCardListRenderer");
    if (!cardList)
        return std::nullopt;
    const Json *cards = readJsonPath(*cardList, QStringLiteral("horizontalCardListRenderer/cards"), JsonType::array);
    if (!cards)
        return std::nullopt;
    // From here the result is a list, possibly an empty one: cards without a
    // videoAttributeViewModel are skipped, while a missing step before this point gives none.
    QList<MusicData> out;
    for (const Json &card : *cards) {
        const Json *attr = readJsonPath(card, QStringLiteral("videoAttributeViewModel"), JsonType::object);
        if (!attr)
            continue;
        MusicData m;
        m.title = readJsonString(*attr, QStringLiteral("title"));
        m.subtitle = readJsonString(*attr, QStringLiteral("subtitle"));
        m.secondarySubtitle = readJsonString(*attr, QStringLiteral("secondarySubtitle/content"));
        if (const auto image = readJsonString(*attr, QStringLiteral("image/sources/0/url"))) {
            const QUrl url(*image, QUrl::StrictMode);
            // An address that fails strict parsing leaves the image unset but does not drop the
            // entry.
            if (url.isValid())
                m.image = url;
        }
        out.append(m);
    }
    return out;
}

QUrl WatchPage::watchUrl(const QString &videoId)
{
    QUrl url(QStringLiteral("https://") + ClipforgeConfig::current().wwwHost + QStringLiteral("/watch"));
    url.setQuery(QStringLiteral("v=") + videoId + QStringLiteral("&bpctr=9999999999&has_verified=1&hl=en"));
    return url;
}

WatchPage WatchPage::fromAnswer(const QString &videoId, const QByteArray &html, const std::optional<QString> &setCookie)
{
    auto cookies = cookiesOf(setCookie);
    // watchUrl puts the id into the address unchecked, so under get() a bad id is reported from
    // here, once an answer has arrived.
    if (!VideoId::isValid(videoId))
        throw ArgumentError(QStringLiteral("idOrUrl"), QStringLiteral("Invalid YouTube video ID or URL"));
    auto state = std::make_shared<State>(State{HtmlDocument::parse(html), QString::fromUtf8(html), std::move(cookies)});
    WatchPage page(state);
    // The order of the two checks decides the error: a page lacking both elements counts as broken
    // (transient), and one that has the player but no og:url counts as an unavailable video.
    if (!page.document().selectFirst(QStringLiteral("html body #player")))
        throw TransientFailureException(QStringLiteral("Video watch page is broken."));
    if (!page.document().selectFirst(QStringLiteral("meta[property=\"og:url\"]")))
        throw VideoUnavailableException(messages::videoUnavailable(videoId));
    return page;
}

QCoro::Task<WatchPage> WatchPage::get(ClipforgeHttpClient &client, QString videoId)
{
    // The coroutine reads its captures from the closure object, not from its own frame, so that
    // object must live until the coroutine has finished. As a local of get(), action outlasts the
    // co_await below; the client is held by reference and must outlive the whole call.
    std::function<QCoro::Task<WatchPage>()> action = [&client, videoId]() -> QCoro::Task<WatchPage> {
        const HeaderList headers{
            {"User-Agent",
             "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
             "Chrome/96.0.4664.18 Safari/537.36"},
            {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
            {"Accept-Language", "en-us,en;q=0.5"},
            {"Sec-Fetch-Mode", "navigate"},
            {"Cookie", "PREF=hl=en&tz=UTC; SOCS=CAI; GPS=1"},
        };
        auto getting = client.get(watchUrl(videoId), headers, true);
        const ClipforgeAnswer answer = co_await std::move(getting);
        co_return fromAnswer(videoId, answer.body, answer.header(QStringLiteral("set-cookie")));
    };
    auto running = retry<WatchPage>(client, action);
    co_return co_await std::move(running);
}

QString WatchPage::cookieHeader() const
{
    QStringList pairs;
    for (const auto &[name, value] : m_state->cookies)
        pairs.append(name + QLatin1Char('=') + value);
    return pairs.join(QStringLiteral("; "));
}

const Json &WatchPage::ytcfg() const
{
    // The result is stored only after both checks, so a call that throws leaves the field empty
    // and the next call tries again.
    if (!m_state->ytcfg) {
        // The lazy match ends at the first "}" followed by ")" and ";", which keeps nested objects
        // whole: ytcfg.set({"a":{"b":1}}); yields {"a":{"b":1}}. The dot does not cross a line
        // break, so the object has to stand on one line.
        static const QRegularExpression cfg(QStringLiteral("ytcfg\\.set\\s*\\(\\s*({.+?})\\s*\\)\\s*;"));
        const auto m = cfg.match(m_state->html);
        if (!m.hasMatch())
            throw FormatError(QStringLiteral("The watch page has no ytcfg"));
        // The last argument turns parse exceptions off; malformed text becomes a discarded value,
        // which is_object() rejects together with arrays and plain values.
        Json value = Json::parse(m.captured(1).toStdString(), nullptr, false);
        if (!value.is_object())
            throw FormatError(QStringLiteral("The watch page's ytcfg is not a JSON object"));
        m_state->ytcfg = std::move(value);
    }
    return *m_state->ytcfg;
}

// The order of the markers is an order of preference: the scripts are searched for the first
// marker before the second is considered. When the script found for a marker yields no object, the
// search goes on with the next marker, not with the next script.
std::optional<Json> WatchPage::scriptJson(const QStringList &markers) const
{
    const QStringList scripts = document().scriptTexts();
    for (const QString &marker : markers) {
        for (const QString &script : scripts) {
            if (!script.contains(marker))
                continue;
            if (auto object = extractJsonAfter(script, marker))
                return object;
            break; // the first script with the marker decides for that marker
        }
    }
    return std::nullopt;
}

const PlayerResponse &WatchPage::playerResponse() const
{
    if (!m_state->playerResponse) {
        auto object = scriptJson({QStringLiteral("var ytInitialPlayerResponse = ")});
        if (!object)
            throw TransientFailureException(QStringLiteral(
                "Failed to retrieve initial player response, please report this to the project GitHub page."));
        m_state->playerResponse.emplace(std::move(*object));
    }
    // The reference points into the shared State and stays valid while any copy of this page is
    // alive.
    return *m_state->playerResponse;
}

const InitialData &WatchPage::initialData() const
{
    if (!m_state->initialData) {
        // The second spelling is tried only when the first yields no object.
        auto object =
            scriptJson({QStringLiteral("var ytInitialData = "), QStringLiteral("window[\"ytInitialData\"] =")});
        if (!object)
            throw TransientFailureException(
                QStringLiteral("Failed to retrieve initial data from WatchPage, please report "
                               "this to the project GitHub page."));
        m_state->initialData.emplace(std::move(*object));
    }
    return *m_state->initialData;
}

} // namespace kestro::clipforge
