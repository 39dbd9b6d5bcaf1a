#pragma once

#include <QtGlobal>

class QNetworkReply;

// The body length the server announced, or -1. A length beside chunked framing does not count,
// and a body the network layer unpacks arrives longer than its announced length. Qt 6.4 may
// report a body cut short of this length as complete, so readers compare it themselves.
qint64 AnnouncedLength(const QNetworkReply& reply);
