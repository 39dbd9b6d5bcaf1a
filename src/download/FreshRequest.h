#pragma once

#include <QNetworkRequest>

class QUrl;

// A request that is read from the network every time (never from or into a cache), follows only
// redirects that keep or raise its security, and gives up after transferTimeoutMs of silence.
QNetworkRequest FreshRequest(const QUrl& address, int transferTimeoutMs);
