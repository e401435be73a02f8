#pragma once

#include <QtGlobal>
#include <functional>

namespace kestro {

// Progress of an MP4 job: (done, total) in bytes.
using Mp4ProgressFn = std::function<void(qint64 done, qint64 total)>;
// Asked before every sample or fragment; true stops the job with "cancelled".
using Mp4CancelFn = std::function<bool()>;

} // namespace kestro
