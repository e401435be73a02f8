#pragma once

#include <qcoro/qcorotask.h>

namespace kestro {

// The in-app browser profile's cookies and cache and the remembered address.
class BrowsingData {
public:
    virtual ~BrowsingData() = default;
    // True when everything was cleared; never throws.
    virtual QCoro::Task<bool> clearBrowsingData() = 0;
};

} // namespace kestro
