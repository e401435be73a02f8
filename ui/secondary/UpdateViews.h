#pragma once

// What the update banner (home screen) and the update panel (about card)
// show for each stage of the updater's progress. Both are drawn from the
// same progress value; the decisions live here, the QML only draws.

#include "shell/UpdateDownloader.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace kestro {

// A byte count in megabytes (2^20) with one decimal: "12.3".
QString megabytesText(qint64 bytes);

// While downloading: updateDownloading, then " · 5.0 / 50.0 MB" when the
// total is known (at least 1). Other stages: their own line (verifying, the
// verified package shown in its folder, failed); idle: empty.
QString updateDownloadLine(const UpdateProgress &progress);

// received / total clamped to 0..1 when the total is known; none otherwise
// (an indeterminate bar).
std::optional<double> updateFraction(const UpdateProgress &progress);

struct UpdateBannerView {
    QString title;      // by stage; idle names the version
    QString detail;     // idle, ready and failed: the line under the title
    QString buttonText; // idle: updateNow, failed: updateOpenPage; otherwise none
    bool failed = false;
    bool busy = false;              // downloading, verifying: a bar, no button, no close icon
    std::optional<double> fraction; // the banner's bar, also when verifying
    bool closable = false;

    // Ready means the package was verified and shown in the file manager
    // (nothing is run): its path is the detail, so it can be found when no
    // file manager came up.
    static UpdateBannerView of(const UpdateProgress &progress, const QString &latest, const QString &packagePath = {});
};

// The panel's bar: the fraction while downloading, indeterminate (none)
// while verifying; none is shown once ready.
std::optional<double> updatePanelFraction(const UpdateProgress &progress);

// The progress value as QML reads it; follows the downloader and the language.
class UpdateProgressModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QString stage READ stage NOTIFY changed)
    Q_PROPERTY(QString latest READ latest NOTIFY changed)
    Q_PROPERTY(QString bannerTitle READ bannerTitle NOTIFY changed)
    Q_PROPERTY(QString bannerDetail READ bannerDetail NOTIFY changed)
    Q_PROPERTY(QString bannerButton READ bannerButton NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool closable READ closable NOTIFY changed)
    Q_PROPERTY(double bannerFraction READ bannerFraction NOTIFY changed) // -1: indeterminate
    Q_PROPERTY(QString panelLine READ panelLine NOTIFY changed)
    Q_PROPERTY(double panelFraction READ panelFraction NOTIFY changed) // -1: indeterminate
    Q_PROPERTY(QString packagePath READ packagePath NOTIFY changed)
public:
    explicit UpdateProgressModel(QObject *parent = nullptr);

    // The downloader to follow; none shows idle.
    void setDownloader(UpdateDownloader *downloader);
    // The version the banner names.
    void setLatest(const QString &latest);
    UpdateProgress progress() const;

    QString stage() const;
    QString latest() const { return m_latest; }
    QString bannerTitle() const { return view().title; }
    QString bannerDetail() const { return view().detail; }
    QString bannerButton() const { return view().buttonText; }
    bool failed() const { return view().failed; }
    bool busy() const { return view().busy; }
    bool closable() const { return view().closable; }
    double bannerFraction() const { return view().fraction.value_or(-1); }
    QString panelLine() const { return updateDownloadLine(progress()); }
    double panelFraction() const { return updatePanelFraction(progress()).value_or(-1); }
    // The verified package once ready; empty before.
    QString packagePath() const;

public slots:
    // The texts again, in the current language.
    void refresh() { emit changed(); }

signals:
    void changed();

private:
    UpdateBannerView view() const { return UpdateBannerView::of(progress(), m_latest, packagePath()); }

    QPointer<UpdateDownloader> m_downloader;
    QMetaObject::Connection m_follow;
    QString m_latest;
};

} // namespace kestro
