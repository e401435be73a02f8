#pragma once

#include "core/stores/AppSettings.h"

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace kestro {

// What else happens when one settings key is set: the effects attached to a
// key (the scheduler for maxConcurrent, the torrent folder for downloadDir,
// the theme for isDark...), run in the order they were attached.
class SettingEffects {
public:
    template <typename T>
    void attach(const AppSettings &settings, T AppSettings::*key, std::function<void()> effect)
    {
        m_effects.emplace_back(offsetOf(settings, key), std::move(effect));
    }

    template <typename T>
    void run(const AppSettings &settings, T AppSettings::*key) const
    {
        const std::ptrdiff_t at = offsetOf(settings, key);
        for (const auto &[offset, effect] : m_effects)
            if (offset == at)
                effect();
    }

private:
    // Where the key lies in the object names the key, whatever its type.
    template <typename T>
    static std::ptrdiff_t offsetOf(const AppSettings &settings, T AppSettings::*key)
    {
        return reinterpret_cast<const char *>(&(settings.*key)) - reinterpret_cast<const char *>(&settings);
    }

    std::vector<std::pair<std::ptrdiff_t, std::function<void()>>> m_effects;
};

} // namespace kestro
