// Where the application's windows stand: frameless, centred on their screen.
#include "ui/WindowPlacement.h"

#include <QScreen>
#include <QTest>
#include <QWidget>

class tst_WindowPlacement : public QObject {
    Q_OBJECT
private slots:
    void clipToClientArea() {
        // The tool type and stay-on-top flag let the checks below show that only the frameless
        // flag is added, and that the window is shown again after its flags change.
        QWidget window(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
        window.show();
        WindowPlacement::clipToClientArea(&window);
        QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(window.windowType(), Qt::Tool);
        QVERIFY(window.isVisible());
        // A null window must be accepted.
        WindowPlacement::clipToClientArea(nullptr);
    }

    void centerForm() {
        QWidget window;
        window.resize(200, 100);
        // Starting at the corner forces the centring to move the window.
        window.move(0, 0);
        WindowPlacement::centerForm(&window);
        const QRect available = window.screen()->availableGeometry();
        // One pixel of tolerance allows for rounding the centre of odd sizes.
        QVERIFY(qAbs(window.frameGeometry().center().x() - available.center().x()) <= 1);
        QVERIFY(qAbs(window.frameGeometry().center().y() - available.center().y()) <= 1);
        WindowPlacement::centerForm(nullptr);
    }
};

QTEST_MAIN(tst_WindowPlacement)
#include "tst_windowplacement.moc"
