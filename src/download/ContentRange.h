#pragma once

#include <QByteArray>

// A Content-Range answer: "bytes FIRST-LAST/TOTAL" (TOTAL may be "*").
struct ContentRange {
    bool valid = false;
    qint64 start = -1;
    qint64 last = -1;
    qint64 total = -1; // -1: "*", the server does not tell

    static ContentRange parse(const QByteArray& value);
};
