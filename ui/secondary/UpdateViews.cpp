/*
 * Turns an updater progress value into the texts, flags and bar fractions that the banner and the
 * panel draw. The free functions and UpdateBannerView::of work from their arguments and the
 * current texts alone. UpdateProgressModel keeps no computed result: it asks the downloader again
 * on each read and emits changed so that QML reads anew.
 */
#include "ui/secondary/UpdateViews.h"

#include "core/texts/Localisation.h"

#include <algorithm>

namespace kestro {

QString megabytesText(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 1);
}

QString updateDownloadLine(const UpdateProgress &p)
{
    switch (p.stage) {
    case UpdateStage::idle:
        return {};
    case UpdateStage::downloading:
        if (p.total < 1)
            return uiText("updateDownloading");
        return uiText("updateDownloading") + QStringLiteral(" · ") + megabytesText(p.received) + QStringLiteral(" / ")
            + megabytesText(p.total) + QStringLiteral(" MB");
    case UpdateStage::verifying:
        return uiText("updateVerifying");
    case UpdateStage::ready:
        return uiText(p.shown ? "updatePackageShown" : "updatePackageNotShown");
    case UpdateStage::failed:
        return uiText("updateFailed");
    }
    // Every case above returns, so this serves only a stage value not listed there.
    return {};
}

std::optional<double> updateFraction(const UpdateProgress &p)
{
    // This also keeps a zero divisor out of the division below.
    if (p.total < 1)
        return std::nullopt;
    // Received bytes may pass the stated total: 60 of 50 gives 1.0, not 1.2.
    return std::clamp(double(p.received) / double(p.total), 0.0, 1.0);
}

std::optional<double> updatePanelFraction(const UpdateProgress &p)
{
    return p.stage == UpdateStage::downloading ? updateFraction(p) : std::nullopt;
}

UpdateBannerView UpdateBannerView::of(const UpdateProgress &p, const QString &latest, const QString &packagePath)
{
    UpdateBannerView v;
    v.failed = p.stage == UpdateStage::failed;
    v.busy = p.stage == UpdateStage::downloading || p.stage == UpdateStage::verifying;
    if (p.stage == UpdateStage::idle) {
        v.title = uiText("updateAvailable") + QStringLiteral(" · v") + latest;
        v.detail = uiText("updateReadyDesc");
        v.buttonText = uiText("updateNow");
    } else {
        v.title = updateDownloadLine(p);
    }
    // The title already holds the updateFailed text from updateDownloadLine; the detail and the
    // button share one text.
    if (v.failed) {
        v.detail = uiText("updateOpenPage");
        v.buttonText = uiText("updateOpenPage");
    }
    if (p.stage == UpdateStage::ready)
        v.detail = packagePath;
    // Verifying keeps its fraction here, whereas updatePanelFraction drops it. With an unknown
    // total it stays empty, which bannerFraction() reports as -1.
    if (v.busy)
        v.fraction = updateFraction(p);
    v.closable = !v.busy;
    return v;
}

UpdateProgressModel::UpdateProgressModel(QObject *parent) : QObject(parent) { }

void UpdateProgressModel::setDownloader(UpdateDownloader *downloader)
{
    // The old connection goes first; otherwise the model would still emit for a downloader it no
    // longer follows, and twice per change when the same one is set again. On the first call there
    // is nothing to disconnect, which does no harm.
    QObject::disconnect(m_follow);
    m_downloader = downloader;
    if (downloader)
        m_follow = connect(downloader, &UpdateDownloader::progressChanged, this, &UpdateProgressModel::changed);
    emit changed();
}

void UpdateProgressModel::setLatest(const QString &latest)
{
    if (latest == m_latest)
        return;
    m_latest = latest;
    emit changed();
}

UpdateProgress UpdateProgressModel::progress() const
{
    // The QPointer turns null when the downloader is destroyed, so the model then falls back to a
    // default progress value.
    return m_downloader ? m_downloader->progress() : UpdateProgress{};
}

QString UpdateProgressModel::packagePath() const
{
    if (!m_downloader || m_downloader->progress().stage != UpdateStage::ready)
        return {};
    return m_downloader->packagePath().value_or(QString());
}

QString UpdateProgressModel::stage() const
{
    switch (progress().stage) {
    case UpdateStage::idle:
        return QStringLiteral("idle");
    case UpdateStage::downloading:
        return QStringLiteral("downloading");
    case UpdateStage::verifying:
        return QStringLiteral("verifying");
    case UpdateStage::ready:
        return QStringLiteral("ready");
    case UpdateStage::failed:
        return QStringLiteral("failed");
    }
    return {};
}

} // namespace kestro
