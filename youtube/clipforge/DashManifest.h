#pragma once

#include "youtube/clipforge/StreamData.h"

#include <QDomDocument>
#include <QList>
#include <memory>

namespace kestro::clipforge {

// An MPD as YouTube writes it: absolute BaseURL addresses, SegmentList with
// SegmentURL entries and an optional SegmentTimeline; protected sets skipped.
class DashManifest {
public:
    // FormatError for text that is not XML, or that declares a DTD (no MPD
    // needs one, and entity expansion is a memory bomb).
    static DashManifest parse(const QString &text);

    // One record per usable representation, in document order; FormatError
    // for what the reader declines.
    QList<std::shared_ptr<const StreamData>> streams() const;

private:
    QDomDocument m_doc;
};

} // namespace kestro::clipforge
