#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// The headers a browser sent with a detected request (Referer, Cookie, User-Agent, Origin,
// Authorization), in their order, as name and value. Which of them go to which address is
// RequestPolicy's decision.
using RequestHeaders = QList<QPair<QByteArray, QByteArray>>;
