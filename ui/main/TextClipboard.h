#pragma once

#include <QString>

namespace kestro {

// Plain-text clipboard writing; the screens that copy take one, so tests can
// read what was copied.
class TextClipboard {
public:
    virtual ~TextClipboard() = default;
    virtual void setText(const QString &text) = 0;
};

} // namespace kestro
