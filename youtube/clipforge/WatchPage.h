#pragma once

#include "core/records/Json.h"
#include "extractors/HtmlDocument.h"
#include "youtube/clipforge/PlayerResponse.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro::clipforge {

class ClipforgeHttpClient;

// One music attribute of a video's description panel.
struct MusicData {
    std::optional<QString> title;
    std::optional<QString> subtitle;
    std::optional<QString> secondarySubtitle;
    std::optional<QUrl> image;
    bool operator==(const MusicData &) const = default;
};

// The page data embedded in the watch page.
class InitialData {
public:
    explicit InitialData(Json json) : m_json(std::move(json)) { }
    const Json &json() const { return m_json; }
    std::optional<qint64> likeCount() const;
    std::optional<qint64> dislikeCount() const;
    // None when any step of the path to the cards is missing.
    std::optional<QList<MusicData>> musicData() const;

private:
    Json m_json;
};

// A video's public watch page: its cookies, page configuration, embedded
// player answer and page data, each worked out at first use and kept.
class WatchPage {
public:
    // Fetches the page under retry(). Throws the status failures,
    // TransientFailureException ("Video watch page is broken.") without
    // #player, VideoUnavailableException without og:url, ArgumentError for a
    // bad id.
    static QCoro::Task<WatchPage> get(ClipforgeHttpClient &client, QString videoId);
    // The checks of get() over an answer already read.
    static WatchPage fromAnswer(const QString &videoId, const QByteArray &html,
                                const std::optional<QString> &setCookie);

    static QUrl watchUrl(const QString &videoId);

    const HtmlDocument &document() const { return m_state->document; }
    const QList<QPair<QString, QString>> &cookies() const { return m_state->cookies; }
    // "name=value; name=value" in cookie order.
    QString cookieHeader() const;
    // The page configuration; FormatError when it cannot be found.
    const Json &ytcfg() const;
    // TransientFailureException when the page holds none.
    const PlayerResponse &playerResponse() const;
    const InitialData &initialData() const;

private:
    struct State {
        HtmlDocument document;
        QString html;
        QList<QPair<QString, QString>> cookies;
        mutable std::optional<Json> ytcfg{};
        mutable std::optional<PlayerResponse> playerResponse{};
        mutable std::optional<InitialData> initialData{};
    };
    explicit WatchPage(std::shared_ptr<State> state) : m_state(std::move(state)) { }
    std::optional<Json> scriptJson(const QStringList &markers) const;
    std::shared_ptr<State> m_state;
};

} // namespace kestro::clipforge
