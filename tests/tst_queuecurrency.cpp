#include "monitor/RecentSizes.h"

#include <QTest>

class tst_QueueCurrency : public QObject {
    Q_OBJECT
private slots:
    void neverCreatedReadsZero() {
        RecentSizes q;
        QCOMPARE(q.Peek(0), 0);
        QCOMPARE(q.Count(), 0);
    }

    void pushShiftsTowardsSlotOne() {
        RecentSizes q;
        q.Create(3);
        for (qint64 v : {10, 20, 30, 40})
            q.Push(v);
        QCOMPARE(q.Peek(1), 20);
        QCOMPARE(q.Peek(2), 30);
        QCOMPARE(q.Peek(3), 40);
        QCOMPARE(q.Count(), 3);
    }

    void cursorReadsWrapAndRestamp() {
        RecentSizes q;
        q.Create(3);
        q.Push(7);
        // Slots 1 and 2 were never stamped: a long time has passed for them.
        QCOMPARE(q.Peek(0), 0);
        QVERIFY(q.ElapsedTime() > 8000 || q.ElapsedTime() < 0);
        QCOMPARE(q.Peek(0), 0);
        QCOMPARE(q.Peek(0), 7);
        QVERIFY(q.ElapsedTime() >= 0 && q.ElapsedTime() < 8000);
        // Back at slot 1, stamped by the first read a moment ago.
        QCOMPARE(q.Peek(0), 0);
        QVERIFY(q.ElapsedTime() >= 0 && q.ElapsedTime() < 8000);
        QCOMPARE(q.Peek(4), 0); // beyond the capacity: a cursor read too
    }
};

QTEST_GUILESS_MAIN(tst_QueueCurrency)
#include "tst_queuecurrency.moc"
