#pragma once

#include "ui/main/TextClipboard.h"

namespace kestro {

// The system clipboard.
class SystemClipboard : public TextClipboard {
public:
    void setText(const QString &text) override;
};

} // namespace kestro
