/*
 * Takes a snapshot of the cards the home screen shows and names them from top to bottom. of()
 * copies what it needs from the controller, the add flow and the update offer, and order() reads
 * those fields alone, so a new snapshot is needed after a change.
 */
#include "ui/main/home/HomeBanners.h"

#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "ui/main/AddFlow.h"

namespace kestro {

QString shortenClipboardText(const QString &text)
{
    // 50 characters stay as they are; 51 become 47 plus three dots, 50 in all.
    return text.size() > 50 ? text.left(47) + QStringLiteral("...") : text;
}

HomeBanners HomeBanners::of(const DownloadController &controller, const AddFlow &flow,
                            const std::optional<UpdateInfo> &update)
{
    HomeBanners b;
    b.installer = flow.pendingInstaller() != nullptr;
    if (update)
        b.updateVersion = update->latest;
    if (controller.clipboardLink())
        b.clipboardText = shortenClipboardText(*controller.clipboardLink());
    b.fetching = flow.isAnalyzing();
    // The login card takes over the error's text when there is one, so loginMessage and errorText
    // are never both set here.
    if (flow.loginUrl())
        b.loginMessage = flow.shownError().value_or(kestro::uiText("loginNeededTitle"));
    else if (flow.shownError())
        b.errorText = *flow.shownError();
    b.preview = flow.analyzedInfo().has_value();
    if (const QStringList notices = controller.stateNotices(); !notices.isEmpty())
        b.stateNotice = notices.join(QLatin1Char('\n'));
    return b;
}

QStringList HomeBanners::order() const
{
    QStringList out;
    if (installer)
        out << QStringLiteral("installer");
    if (updateVersion)
        out << QStringLiteral("update");
    if (clipboardText)
        out << QStringLiteral("clipboard");
    if (fetching)
        out << QStringLiteral("fetching");
    if (loginMessage)
        out << QStringLiteral("login");
    else if (errorText)
        out << QStringLiteral("error");
    if (preview)
        out << QStringLiteral("preview");
    if (stateNotice)
        out << QStringLiteral("state");
    return out;
}

} // namespace kestro
