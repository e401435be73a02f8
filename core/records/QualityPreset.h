#pragma once

#include <QString>
#include <optional>

namespace kestro {

// A quality choice of the add flow. Presets are the same preset when their
// keys ("best_1080") are; label, height and audio flag take no part.
struct QualityPreset {
    QString label;
    QString key;
    bool audioOnly = false;
    std::optional<int> height; // none for the audio preset

    friend bool operator==(const QualityPreset &a, const QualityPreset &b) { return a.key == b.key; }
};

} // namespace kestro
