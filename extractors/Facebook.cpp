/*
 * Turns a Facebook link into an HD and an SD mp4 format. A short or share link is first followed
 * to its target, then the sources are tried in turn, each filling the same Found: the page under
 * two user agents, the watch and reel pages built from a numeric id, a script reading the page in
 * the web view, and last the media addresses the web view sees while the page plays. A later
 * source runs only while Found holds no address. When all come back empty, the run ends in
 * LoginNeededError or, for a non-story link with a cookie, in AppError.
 */
#include "core/base/AppError.h"
#include "core/texts/Localisation.h"
#include "extractors/JsonReader.h"
#include "extractors/SiteTable.h"
#include "extractors/Sites.h"
#include "extractors/Toolkit.h"

#include <QUrlQuery>
#include <algorithm>

namespace kestro {

namespace {

// When an address is tested, these are looked for anywhere in its text, except in loginNext, which
// compares kMain with a parsed host.
constexpr const char *kMain = "facebook.com";
constexpr const char *kWatchShort = "fb.watch";
constexpr const char *kShortCom = "fb.com";
constexpr const char *kCdn = "fbcdn.net";

QString home()
{
    return QStringLiteral("https://") + QLatin1String(hosts::facebookWww) + QLatin1Char('/');
}

bool isFacebookVideoUrl(const std::optional<QString> &url)
{
    return url && !url->isEmpty()
        && (url->contains(QLatin1String(kCdn))
            || url->contains(QLatin1String(kMain) + QStringLiteral("/video/redirect"))
            || url->contains(QStringLiteral("video.") + QLatin1String(kMain)));
}

// The first candidate that is a Facebook media address; `plain` of them have
// "&amp;" decoded, the others JSON escapes.
std::optional<QString> firstVideo(const QString &page, const QList<const char *> &patterns, qsizetype plainFrom)
{
    // The order of the patterns is the order of preference, and each gives at most one candidate.
    // A candidate that is no media address does not end the search; the next pattern is tried.
    for (qsizetype i = 0; i < patterns.size(); ++i) {
        auto hit = SiteExtractor::firstMatch(page, QString::fromLatin1(patterns[i]));
        if (!hit)
            continue;
        // Decoding has to come before the test: JSON may write facebook.com\/video\/redirect,
        // which does not contain the plain text that isFacebookVideoUrl looks for.
        hit = i >= plainFrom ? QString(*hit).replace(QLatin1String("&amp;"), QLatin1String("&"))
                             : unescapeJsonString(*hit);
        if (isFacebookVideoUrl(hit))
            return hit;
    }
    return std::nullopt;
}

// The plainFrom of 5 equals the number of patterns, so every candidate is unescaped as JSON. The
// first four patterns ask only for "https:" because the slashes after it may be escaped. A pattern
// added to the list has to move that number too.
std::optional<QString> hdUrl(const QString &page)
{
    return firstVideo(page,
                      {R"re("hd_src":"(https:[^"]+)")re", R"re("hd_src_no_ratelimit":"(https:[^"]+)")re",
                       R"re("browser_native_hd_url":"(https:[^"]+)")re",
                       R"re("playable_url_quality_hd":"(https:[^"]+)")re", R"re("videoHDUrl":"(https://[^"]+)")re"},
                      5);
}

// Indexes 0 to 4 are JSON fields and 5 to 7 are meta tags, whose attribute values carry "&amp;"
// instead of JSON escapes; plainFrom marks that border. The meta tags come last, so they count
// only when no JSON field gave a media address.
std::optional<QString> sdUrl(const QString &page)
{
    return firstVideo(page,
                      {R"re("sd_src":"(https:[^"]+)")re", R"re("sd_src_no_ratelimit":"(https:[^"]+)")re",
                       R"re("browser_native_sd_url":"(https:[^"]+)")re", R"re("playable_url":"(https:[^"]+)")re",
                       R"re("videoSDUrl":"(https://[^"]+)")re",
                       R"re(<meta property="og:video:secure_url" content="([^"]+)")re",
                       R"re(<meta property="og:video:url" content="([^"]+)")re",
                       R"re(<meta property="og:video" content="([^"]+)")re"},
                      5);
}

// The first pattern that matches decides, even when its text is blank: the result is then null and
// the later patterns are not asked. Null makes extractFacebook use its fixed title.
std::optional<QString> pageTitle(const QString &page)
{
    for (const char *p : {R"re("story_name":"([^"]+)")re", R"re("video_title":"([^"]+)")re",
                          R"re(property="og:title" content="([^"]+)")re", R"re(<title>([^<]+)</title>)re"}) {
        if (const auto hit = SiteExtractor::firstMatch(page, QString::fromLatin1(p)))
            return hit->trimmed().isEmpty() ? std::nullopt : cleanEscapedTitle(hit);
    }
    return std::nullopt;
}

// The two JSON fields need JSON unescaping, while og:image is an HTML attribute and needs its
// entities decoded.
std::optional<QString> pageThumbnail(const QString &page)
{
    if (auto hit =
            SiteExtractor::firstMatch(page, QStringLiteral(R"re("preferred_thumbnail":\{"uri":"(https://[^"]+)")re")))
        return unescapeJsonString(*hit);
    if (auto hit = SiteExtractor::firstMatch(page, QStringLiteral(R"re("thumbnailImage":\{"uri":"(https://[^"]+)")re")))
        return unescapeJsonString(*hit);
    if (auto hit =
            SiteExtractor::firstMatch(page, QStringLiteral(R"re(property="og:image" content="(https://[^"]+)")re")))
        return decodeHtmlEntities(*hit);
    return std::nullopt;
}

// What the sources have gathered so far. hd and sd hold only addresses that passed
// isFacebookVideoUrl, and title and thumbnail are filled only together with an address, so a
// source that fails leaves nothing behind for the next one.
struct Found {
    std::optional<QString> hd;
    std::optional<QString> sd;
    std::optional<QString> title;
    std::optional<QString> thumbnail;
    // Tells extractFacebook whether to go on to the next source. One quality is enough; a lone SD
    // address ends the search as well.
    bool any() const { return hd || sd; }
};

// Takes everything from the first page that holds an address.
bool readPage(const std::optional<PageAnswer> &page, Found &found)
{
    if (!page)
        return false;
    const auto hd = hdUrl(page->body);
    const auto sd = sdUrl(page->body);
    // Found stays untouched here, so the caller can pass the same object to the next page.
    if (!hd && !sd)
        return false;
    // All four fields are replaced at once, so the title and thumbnail belong to the page the
    // addresses came from.
    found = {hd, sd, pageTitle(page->body), pageThumbnail(page->body)};
    return true;
}

// "next" of a login page, when it leads back to Facebook.
std::optional<QString> loginNext(const QString &address)
{
    if (!address.contains(QLatin1String("/login.php")))
        return std::nullopt;
    const QString next = QUrlQuery(QUrl(address)).queryItemValue(QStringLiteral("next"), QUrl::FullyDecoded);
    if (!next.startsWith(QLatin1String("http")))
        return std::nullopt;
    const QString host = QUrl(next).host().toLower();
    // The added dot matters: without it a host like notfacebook.com would count as a subdomain.
    if (host != QLatin1String(kMain) && !host.endsWith(QLatin1Char('.') + QLatin1String(kMain)))
        return std::nullopt;
    return next;
}

// The redirect walk stops at the login page but still reports that page's address, so its "next"
// is unpacked here. Other addresses come back unchanged.
QString followLoginNext(const QString &address)
{
    return loginNext(address).value_or(address);
}

QString normalizeFacebookUrl(QString address)
{
    static const QRegularExpression host(QStringLiteral(R"re((?:www\.|web\.|m\.|mbasic\.)?facebook\.com)re"));
    const auto m = host.match(address);
    if (m.hasMatch())
        address.replace(m.capturedStart(), m.capturedLength(), QStringLiteral("www.") + QLatin1String(kMain));
    return address;
}

// The hops decided from their heads; a login page's "next" back to Facebook is taken at once.
QCoro::Task<QString> resolveFacebookShortLink(const ExtractionRun &run, QString link)
{
    ExtractorHttp http(run.config().hostMap);
    ExtractorHttp::Request request;
    request.url = QUrl(link);
    request.headers = run.withSiteCookies({{"User-Agent", UserAgent::ANDROID}}, request.url);
    // The hops may leave the site, so the cookie rule is asked on top of ExtractorHttp's own
    // same-site rule.
    request.cookieAllowed = cookieRule(run);
    // resolveRedirects applies this limit to each hop, so a chain of several hops may take longer
    // in all.
    request.headTimeoutMs = siteLimitMs(run, 10);
    // This call does not throw. After a failed hop it gives the address reached so far, and
    // extraction goes on with that.
    auto resolving = http.resolveRedirects(std::move(request),
                                           [](const QUrl &url) { return loginNext(url.toString()).has_value(); });
    co_return followLoginNext((co_await std::move(resolving)).url.toString());
}

// Ranks by what the address says it is: progressive files first, DASH pieces last.
std::optional<QString> pickBestFacebookUrl(const QStringList &urls)
{
    if (urls.isEmpty())
        return std::nullopt;
    // "progressive" is tested before "dash", so a tag holding both words ranks 2. An address
    // without a tag ranks 1, the same as one with an unknown tag, and so still beats a DASH piece
    // at 0.
    auto rank = [](const QString &url) {
        const auto tag = facebookEfgTag(url);
        if (!tag)
            return 1;
        if (tag->contains(QLatin1String("progressive")))
            return 2;
        return tag->contains(QLatin1String("dash")) ? 0 : 1;
    };
    QStringList sorted = urls;
    // Stable, so among equal ranks the address collected first wins. For a DASH, an untagged and a
    // progressive address in that order, the progressive one moves to the front.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&rank](const QString &a, const QString &b) { return rank(a) > rank(b); });
    const QString best = sorted.first();
    const qsizetype q = best.indexOf(QLatin1Char('?'));
    if (q < 0)
        return best;
    // A collected address may ask for one byte span of the file, and keeping that span would
    // download only a piece. v.mp4?a=1&bytestart=0&byteend=99 becomes v.mp4?a=1; the other
    // parameters keep their order and their exact encoding.
    QStringList kept;
    for (const QString &part : best.mid(q + 1).split(QLatin1Char('&'))) {
        if (!part.startsWith(QLatin1String("bytestart=")) && !part.startsWith(QLatin1String("byteend=")))
            kept << part;
    }
    // When only the span parameters were there, the "?" goes with them.
    return kept.isEmpty() ? best.left(q) : best.left(q) + QLatin1Char('?') + kept.join(QLatin1Char('&'));
}

// Decided from the head of a ranged answer; the body is never read.
QCoro::Task<bool> verifyFacebookMedia(const ExtractionRun &run, QString url)
{
    ExtractorHttp http(run.config().hostMap);
    ExtractorHttp::Request request;
    request.url = QUrl(url);
    // Asks for the first 1024 bytes only; a server that honours the range also tells the full size
    // in Content-Range.
    request.headers = {{"User-Agent", UserAgent::ANDROID}, {"Referer", home().toUtf8()}, {"Range", "bytes=0-1023"}};
    request.headTimeoutMs = siteLimitMs(run, 8);
    HttpAnswer answer;
    try {
        auto probing = http.probe(std::move(request));
        answer = co_await std::move(probing);
    } catch (const std::exception &) {
        // No answer at all is not held against the address: a time-out or a failed connection
        // still counts as verified.
        co_return true;
    }
    if (answer.status > 399)
        co_return false;
    // A missing type becomes an empty text and passes; only a type that names an image, a text or
    // JSON is refused.
    const QString type = answer.header(QStringLiteral("content-type")).value_or(QString()).toLower();
    if (type.startsWith(QLatin1String("image/")) || type.startsWith(QLatin1String("text/"))
        || type.contains(QLatin1String("json")))
        co_return false;
    std::optional<qint64> total;
    const QString range = answer.header(QStringLiteral("content-range")).value_or(QString());
    bool ok = false;
    if (range.contains(QLatin1Char('/'))) {
        const qint64 n = range.section(QLatin1Char('/'), -1).trimmed().toLongLong(&ok);
        if (ok)
            total = n;
    } else {
        const qint64 n = answer.header(QStringLiteral("content-length")).value_or(QString()).toLongLong(&ok);
        if (ok)
            total = n;
    }
    if (answer.status == 200 && total && *total <= 1024)
        co_return false;
    // An unknown size passes. A known one has to reach 20480 bytes: 20479 is refused, 20480
    // accepted.
    co_return !(total && *total < 20480);
}

// Script text put at the start of both story scripts, inside their function, so its names stay
// local to each run. toSingle reloads the page with view_single=1 added to the query, which ends
// the current script's view of it. tap presses the first element whose short text holds a label;
// the limit of 60 characters passes over wrappers that contain the label among much other text.
// Touch events have their own try because the Touch constructor may not exist, and the mouse
// events must still follow.
const char *kGate = R"JS(
  const labels = ['اضغط لعرض القصة', 'tap to view', 'view story', 'appuyez pour'];
  const text = (document.body ? document.body.innerText : '').trim().toLowerCase();
  const gated = labels.some(l => text.includes(l));
  const toSingle = () => {
    const q = location.search ? location.search + '&view_single=1' : '?view_single=1';
    location.href = location.pathname + q;
  };
  const tap = () => {
    for (const el of document.querySelectorAll('div,span,a,button,[role="button"]')) {
      const t = (el.innerText || '').trim().toLowerCase();
      if (!t || t.length > 60 || !labels.some(l => t.includes(l))) continue;
      const r = el.getBoundingClientRect();
      const x = r.left + r.width / 2, y = r.top + r.height / 2;
      try {
        const touch = new Touch({identifier: 1, target: el, clientX: x, clientY: y});
        el.dispatchEvent(new TouchEvent('touchstart', {bubbles: true, touches: [touch], changedTouches: [touch]}));
        el.dispatchEvent(new TouchEvent('touchend', {bubbles: true, changedTouches: [touch]}));
      } catch (e) {}
      const at = {bubbles: true, clientX: x, clientY: y};
      el.dispatchEvent(new PointerEvent('pointerdown', at));
      el.dispatchEvent(new MouseEvent('mousedown', at));
      el.dispatchEvent(new PointerEvent('pointerup', at));
      el.dispatchEvent(new MouseEvent('mouseup', at));
      el.dispatchEvent(new MouseEvent('click', at));
      el.click();
      return true;
    }
    return false;
  };
)JS";

// Gives a JSON text with whatever of hd, sd, og, dom, title and thumb it found, or an empty string
// while a story's gate is up or no address is there. A gated story is reloaded once in its single
// view; the test for view_single prevents an endless reload, and from then on the gate is tapped.
// The hd and sd values are copied with their JSON escapes. currentSrc has to begin with http,
// which leaves out blob: addresses that mean nothing outside the page.
QString storyReadScript()
{
    // kGate is a narrow string with Arabic labels, so it is decoded as UTF-8; read as Latin-1,
    // those labels would match nothing.
    return QStringLiteral("(function () { try {") + QString::fromUtf8(kGate) + QStringLiteral(R"JS(
  if (gated && location.pathname.includes('/stories/')) {
    if (!location.href.includes('view_single')) { toSingle(); return ''; }
    tap();
    return '';
  }
  document.querySelectorAll('video').forEach(v => { v.muted = true; v.play().catch(() => {}); });
  const html = document.documentElement.innerHTML;
  const out = {};
  const hd = html.match(/"(?:hd_src|hd_src_no_ratelimit|browser_native_hd_url|playable_url_quality_hd)":"(https:[^"]+)"/);
  if (hd) out.hd = hd[1];
  const sd = html.match(/"(?:sd_src|sd_src_no_ratelimit|browser_native_sd_url|playable_url|progressive_url)":"(https:[^"]+)"/);
  if (sd) out.sd = sd[1];
  const og = document.querySelector('meta[property="og:video:secure_url"],meta[property="og:video"]');
  if (og && og.content) out.og = og.content;
  const v = document.querySelector('video');
  if (v && v.currentSrc && v.currentSrc.startsWith('http')) out.dom = v.currentSrc;
  if (!out.hd && !out.sd && !out.og && !out.dom) return '';
  const title = document.querySelector('meta[property="og:title"]');
  if (title && title.content) out.title = title.content;
  const thumb = document.querySelector('meta[property="og:image"]');
  if (thumb && thumb.content) out.thumb = thumb.content;
  return JSON.stringify(out);
} catch (e) { return ''; } })())JS");
}

// Returns nothing: it only gets playback going, so that the media requests appear for
// collectMediaUrls. The videos are muted first because browsers commonly block autoplay with
// sound, and a refused play() is swallowed so that the clicks still follow.
QString storyPlayScript()
{
    return QStringLiteral("(function () { try {") + QString::fromUtf8(kGate) + QStringLiteral(R"JS(
  if (gated && !location.href.includes('view_single') && location.pathname.includes('/stories/')) { toSingle(); return; }
  tap();
  document.querySelectorAll('video').forEach(v => {
    v.muted = true;
    v.play().catch(() => {});
    for (const type of ['mousedown', 'mouseup', 'click'])
      v.dispatchEvent(new MouseEvent(type, {bubbles: true}));
  });
  const play = document.querySelector('[aria-label="Play"],[aria-label="play"],[aria-label*="تشغيل"],div[role="button"][aria-label*="lay"]');
  if (play) play.click();
} catch (e) {} })())JS");
}

// The read script's fields: untrusted, kept only as Facebook media addresses.
void readScriptResult(const std::optional<QString> &result, Found &found)
{
    if (!result)
        return;
    const auto parsed = JsonNode::parse(*result);
    if (!parsed || !parsed->isObject())
        return;
    const JsonNode &o = *parsed;
    auto unescaped = [](const std::optional<QString> &t) {
        return t ? std::optional(unescapeJsonString(*t)) : std::nullopt;
    };
    const auto hd = unescaped(o["hd"].text());
    std::optional<QString> sd;
    // The first key that holds any text supplies the SD candidate, in this order; whether it is a
    // media address is tested only afterwards.
    for (const char *key : {"sd", "og", "dom"}) {
        if (o[key].text()) {
            sd = unescaped(o[key].text());
            break;
        }
    }
    if (isFacebookVideoUrl(hd))
        found.hd = hd;
    if (isFacebookVideoUrl(sd))
        found.sd = sd;
    // Without an address the title and thumbnail are dropped, which keeps Found empty for the next
    // source.
    if (!found.any())
        return;
    if (!found.title)
        found.title = SiteExtractor::cleanTitle(o["title"].text());
    if (!found.thumbnail)
        found.thumbnail = httpUrlOrNull(o["thumb"].text());
}

} // namespace

QCoro::Task<MediaInfo> extractFacebook(ExtractionRun &run)
{
    const QString link = run.url();
    QString resolved = link;
    // The fb.com test also requires that facebook.com is absent, so a full address that merely
    // mentions fb.com is not sent through the redirect walk.
    if (link.contains(QLatin1String(kWatchShort)) || link.contains(QLatin1String("/share/"))
        || (link.contains(QLatin1String(kShortCom)) && !link.contains(QLatin1String(kMain)))) {
        auto resolving = resolveFacebookShortLink(run, link);
        resolved = co_await std::move(resolving);
    }
    const QString page = normalizeFacebookUrl(resolved);

    Found found;
    {
        // Both requests are made before either is awaited. The crawler's page has priority: the
        // phone's answer is awaited only when the first page holds no address.
        auto crawler = sitePage(
            run, page,
            {{"User-Agent", UserAgent::CRAWLER}, {"Accept", "text/html"}, {"Accept-Language", "en-US,en;q=0.9"}}, 15,
            false);
        auto phone = sitePage(
            run, page,
            {{"User-Agent", UserAgent::IPHONE}, {"Accept", "text/html"}, {"Accept-Language", "en-US,en;q=0.5"}}, 15,
            true);
        const auto first = co_await std::move(crawler);
        if (!readPage(first, found)) {
            const auto second = co_await std::move(phone);
            readPage(second, found);
        }
    }

    // Tried in order on the resolved address: /reel/123, /videos/some-title/123, ?v=123 and
    // story_fbid=123 all give 123. Ids that are not digits match nothing, and the watch and reel
    // pages are then skipped.
    static const QList<QRegularExpression> idPatterns = {
        QRegularExpression(QStringLiteral(R"re(/reel[s]?/(\d+))re")),
        QRegularExpression(QStringLiteral(R"re(/videos/(?:[^/?]+/)?(\d+))re")),
        QRegularExpression(QStringLiteral(R"re([?&]v=(\d+))re")),
        QRegularExpression(QStringLiteral(R"re(story_fbid=(\d+))re"))};
    std::optional<QString> id;
    for (const auto &p : idPatterns) {
        if ((id = SiteExtractor::firstMatch(resolved, p)))
            break;
    }
    if (!found.any() && id) {
        const QString www = QStringLiteral("https://") + QLatin1String(hosts::facebookWww);
        const HeaderList headers = {
            {"User-Agent", UserAgent::CRAWLER}, {"Accept", "text/html"}, {"Accept-Language", "en-US,en;q=0.9"}};
        // The id is digits only, so it can be joined to the address without encoding.
        auto watch = sitePage(run, www + QStringLiteral("/watch/?v=") + *id, headers, 12, true);
        auto reel = sitePage(run, www + QStringLiteral("/reel/") + *id, headers, 12, true);
        const auto first = co_await std::move(watch);
        if (!readPage(first, found)) {
            const auto second = co_await std::move(reel);
            readPage(second, found);
        }
    }

    if (!found.any()) {
        // The script reads only the document, not the page's own variables, so it can run in the
        // isolated world. The run's deadline bounds the wait.
        auto reading = run.webView().runScript(page, storyReadScript(),
                                               {.seedCookie = run.cookieFor(QUrl(page)),
                                                .allowAutoplay = true,
                                                .world = ScriptWorld::isolated,
                                                .notAfter = run.deadline()});
        readScriptResult(co_await std::move(reading), found);
    }
    if (!found.any()) {
        auto collecting = run.webView().collectMediaUrls(page, isFacebookMediaUrl, siteLimitMs(run, 20),
                                                         {.script = storyPlayScript(),
                                                          .settleMs = siteLimitMs(run, 5),
                                                          .seedCookie = run.cookieFor(QUrl(page)),
                                                          .notAfter = run.deadline(),
                                                          .cancel = {}});
        const QStringList seen = co_await std::move(collecting);
        const auto best = pickBestFacebookUrl(seen);
        // A null best fails this test, which makes the dereference below valid.
        if (isFacebookVideoUrl(best)) {
            auto verifying = verifyFacebookMedia(run, *best);
            // Stored as SD whatever its real quality, since nothing here measures it.
            if (co_await std::move(verifying))
                found.sd = best;
        }
    }

    if (!found.any()) {
        // A story leads to the login request even when a cookie is present; any other link does so
        // only without one. With a cookie, the message about public videos is given instead.
        const bool story = resolved.contains(QLatin1String("/stories/"))
            || resolved.contains(QLatin1String("story_fbid")) || resolved.contains(QLatin1String("/story.php"));
        if (!story && run.cookie())
            throw AppError(kestro::uiText("errExtractionFailed") + QStringLiteral(" (Facebook) — ")
                           + kestro::uiText("facebookPublicHint"));
        throw LoginNeededError(kestro::uiText("loginNeededTitle") + QStringLiteral(" (Facebook)"), resolved);
    }

    QString title = found.title.value_or(QStringLiteral("Facebook Video"));
    if (isUnusableTitle(title, {QStringLiteral("facebook")}))
        title = QStringLiteral("Facebook Video");
    SocialResult result;
    auto add = [&result](const char *id, const char *note, double quality, const std::optional<QString> &url) {
        MediaFormat f = avFormat(QString::fromLatin1(id), QStringLiteral("mp4"));
        f.format_note = QString::fromLatin1(note);
        // A rank between the two formats, 2.0 for HD and 1.0 for SD, not a picture height.
        f.quality = quality;
        f.referer = home();
        result.add(f, url);
    };
    if (found.hd)
        add("fb_hd", "HD", 2.0, found.hd);
    if (found.sd)
        add("fb_sd", "SD", 1.0, found.sd);
    // Found holds an address at this point, so an empty result means that add kept neither.
    if (result.isEmpty())
        throw LoginNeededError(kestro::uiText("loginNeededTitle") + QStringLiteral(" (Facebook)"), resolved);
    co_return result.build(fallbackId(link), QStringLiteral("facebook"), title,
                           {.thumbnail = found.thumbnail, .duration = {}, .uploader = {}, .viewCount = {}});
}

} // namespace kestro
