// Pictures of the update wizard for review, at the scale the environment asks for: the 1x run
// starts this program again with QT_SCALE_FACTOR=2 for the 2x picture.
#include "ui/UpdateWizard.h"

#include <QDir>
#include <QProcess>
#include <QTest>

class tst_UpdateWizard : public QObject {
    Q_OBJECT
private slots:
    void writesAPicture() {
        UpdateCheck::Info info;
        info.version = QStringLiteral("9.0.0");
        info.downloadUrl = QStringLiteral("https://updates.example/tessaly_9.0.0_amd64.deb");
        info.description = QStringLiteral("Faster segmented downloads, a tray menu on every "
                                          "desktop and pictures that stay sharp at any scale.");
        UpdateWizard wizard(info, QStringLiteral("1.0.0"), QStringLiteral(TESSALY_APP_DIR "/"));
        // The wizard is a stack object, so closing it must not delete it.
        wizard.setAttribute(Qt::WA_DeleteOnClose, false);
        wizard.show();
        // The grab needs a window that has been shown and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        // "1" when the variable is unset. The same text names the file and is compared as a
        // number, so "2" gives update-wizard-2x.png and a ratio of 2.0.
        const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
        const QString folder = QStringLiteral(TESSALY_APP_DIR "/../screenshots");
        QDir().mkpath(folder);
        const QPixmap picture = wizard.grab();
        // Checks that the scale factor reached the grabbed picture.
        QCOMPARE(picture.devicePixelRatio(), scale.toDouble());
        QVERIFY(picture.save(folder + QStringLiteral("/update-wizard-%1x.png").arg(scale)));
    }

    void writesThePictureAtDoubleScale() {
        // The child run has the variable set, so this check keeps it from starting yet another
        // run.
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
            QSKIP("this is the 2x run");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        p.setProcessEnvironment(env);
        // The child's test output appears in this run's output.
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        // Naming the slot makes the child run only writesAPicture.
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("writesAPicture")});
        QVERIFY(p.waitForFinished(60000));
        // A nonzero exit means the picture test failed in the child.
        QCOMPARE(p.exitCode(), 0);
    }
};

QTEST_MAIN(tst_UpdateWizard)
#include "tst_updatewizard.moc"
