/*
 * Turns a download task into the ready-made texts and numbers of its large card. view() is the
 * entry point and passes the raw values through the small helpers, so that missing figures become
 * a dash by the same rule. Nothing is kept between calls: a view is a snapshot and must be built
 * again when the task changes.
 */
#include "ui/main/downloads/ActiveDownloadCard.h"

#include "core/records/SizeText.h"
#include "core/texts/Localisation.h"

#include <cmath>

namespace kestro {

namespace {
const QString kDash = QStringLiteral("—");
}

ActiveDownloadCard::Figure ActiveDownloadCard::speedFigure(double bytesPerSecond)
{
    // Written as a negated comparison so that NaN gets the dash too, along with zero and negative
    // speeds.
    if (!(bytesPerSecond > 0))
        return {kDash, {}};
    const SizeFigure f = sizeFigure(double(std::llround(bytesPerSecond)));
    return {f.value, f.unit + QStringLiteral("/s")};
}

ActiveDownloadCard::Figure ActiveDownloadCard::plainFigure(const QString &text)
{
    return {text.isEmpty() ? kDash : text, {}};
}

QString ActiveDownloadCard::name(const DownloadTask &task)
{
    return task.shownName();
}

double ActiveDownloadCard::fraction(double progress)
{
    // Progress comes in as percent: 42.5 gives 0.425, while 130 is held at 1 and -5 at 0.
    return std::clamp(progress / 100, 0.0, 1.0);
}

int ActiveDownloadCard::ringPercent(double fraction)
{
    // The small allowance keeps 0.29 * 100 (28.999…) at 29.
    return int(std::floor(std::clamp(fraction, 0.0, 1.0) * 100 + 1e-9));
}

ActiveDownloadCardView ActiveDownloadCard::view(const DownloadTask &task)
{
    // A paused transfer's last figures (or its falling ones) are not a speed
    // or a time left.
    const Figure speed = speedFigure(task.isPaused ? 0 : task.bytesPerSecond);
    ActiveDownloadCardView v;
    v.taskId = task.id;
    v.name = name(task);
    v.progress = fraction(task.progress);
    v.speedValue = speed.value;
    v.speedUnit = speed.unit;
    // A paused task passes an empty text here, which plainFigure() turns into the dash.
    v.eta = plainFigure(task.isPaused ? QString() : task.etaText).value;
    v.size = plainFigure(task.totalSize).value;
    v.isPaused = task.isPaused;
    v.toggleGlyph = int(task.isPaused ? 0xF00A0 : 0xF0056);
    v.toggleLabel = kestro::uiText(task.isPaused ? "liveResume" : "livePause");
    v.cancelLabel = kestro::uiText("liveCancel");
    return v;
}

} // namespace kestro
