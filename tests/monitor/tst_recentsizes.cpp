#include "monitor/RecentSizes.h"

#include <QTest>

class tst_RecentSizes : public QObject {
    Q_OBJECT
private slots:
    void neverCreatedReadsZero() {
        RecentSizes q;
        QCOMPARE(q.peek(0), 0);
        QCOMPARE(q.count(), 0);
    }

    void pushShiftsTowardsSlotOne() {
        RecentSizes q;
        q.create(3);
        for (qint64 v : {10, 20, 30, 40})
            q.push(v);
        QCOMPARE(q.peek(1), 20);
        QCOMPARE(q.peek(2), 30);
        QCOMPARE(q.peek(3), 40);
        QCOMPARE(q.count(), 3);
    }

    void cursorReadsWrapAndRestamp() {
        RecentSizes q;
        q.create(3);
        q.push(7);
        // Slots 1 and 2 were never stamped: a long time has passed for them.
        QCOMPARE(q.peek(0), 0);
        QVERIFY(q.elapsedTime() > 8000 || q.elapsedTime() < 0);
        QCOMPARE(q.peek(0), 0);
        QCOMPARE(q.peek(0), 7);
        QVERIFY(q.elapsedTime() >= 0 && q.elapsedTime() < 8000);
        // Back at slot 1, stamped by the first read a moment ago.
        QCOMPARE(q.peek(0), 0);
        QVERIFY(q.elapsedTime() >= 0 && q.elapsedTime() < 8000);
        QCOMPARE(q.peek(4), 0); // beyond the capacity: a cursor read too
    }
};

QTEST_GUILESS_MAIN(tst_RecentSizes)
#include "tst_recentsizes.moc"
