#pragma once

#include "core/engine/HttpClient.h"
#include "core/records/Json.h"

#include <QList>
#include <QString>

namespace kestro::clipforge {

// One of YouTube's own apps in whose name the player request is made.
struct ClientProfile {
    Json payload; // the request body template; context.client names the app
    QString apiUrl;
    HeaderList headers; // added last, in order

    QString clientName() const;
    Json toJson() const;
};

namespace profiles {
const ClientProfile &android();
const ClientProfile &androidWithoutSdk();
const ClientProfile &ios();
const ClientProfile &androidVr();
const ClientProfile &web();
const ClientProfile &tvHtml5();
const ClientProfile &androidMusic();
} // namespace profiles

// The eight combinations, by the index the preferences store keeps.
const QList<QList<ClientProfile>> &clientCombos();

} // namespace kestro::clipforge
