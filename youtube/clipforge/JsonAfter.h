#pragma once

#include "core/records/Json.h"

#include <QString>
#include <optional>

namespace kestro::clipforge {

// The JSON object that starts at the first "{" after `marker` in `text`.
// One scan that respects JSON strings finds where it closes, then one decode;
// only when that fails does it back off from the last "}" (at most 32 tries).
std::optional<Json> extractJsonAfter(const QString &text, const QString &marker);

} // namespace kestro::clipforge
