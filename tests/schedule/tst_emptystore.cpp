#include "app/hvapi.h"
#include "base/config.h"
#include "messagecapture.h"
#include "schedule/eventdata.h"
#include "shell/startup.h"
#include "shownitems.h"
#include "window/quickwindow.h"
#include "windowtest.h"
#include "workerwarnings.h"

#include <QFile>
#include <QGuiApplication>
#include <QNetworkProxy>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStandardPaths>
#include <QTranslator>
#include <QtTest>

#include <algorithm>
#include <memory>

// A terminal taken out of its box: no settings at all. It must come up with the schedule view
// of its defaults, without a single complaint from the views, and show why it has no schedule.
class TestEmptyStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startsWithScheduleViewAndItsError();

private:
    QTranslator translator;
};

void TestEmptyStore::initTestCase()
{
    Startup::setApplicationIdentity();
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  QStringLiteral("/Orvenhaus/Halvora2.conf"));
    // The default schedule host is outside this machine: every request goes to a closed local
    // port instead, so the download fails here as it would without a network.
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9));
    QVERIFY(WindowTest::startUp(translator));
    HVAPI::instance();
}

void TestEmptyStore::startsWithScheduleViewAndItsError()
{
    MessageCapture log;
    QStringList engineWarnings;
    auto window = std::make_unique<QuickWindow>();
    connect(window->engine(), &QQmlEngine::warnings, this,
            [&engineWarnings](const QList<QQmlError> &errors) {
                for (const QQmlError &e : errors)
                    engineWarnings << e.toString();
            });
    QVERIFY(WindowTest::showAt(*window, QSize(1920, 1200)));

    QCOMPARE(Config::instance()->initialItem(), QStringLiteral("LectureRoom.qml"));
    QTRY_VERIFY(HVAPI::instance()->eventData()->error());
    const QString message = HVAPI::instance()->eventData()->errorMessage();
    QVERIFY2(message.startsWith(QStringLiteral("failed to fetch eventdata: (")),
             qPrintable(message));
    QTRY_VERIFY(showsText(window->rootObject(), message));
    QVERIFY(showsText(window->rootObject(), QStringLiteral("Im Augenblick keine Veranstaltung.")));
    QVERIFY(window->grabWindow().save(QStringLiteral(HV_ARTEFACT_DIR "/emptystore.png")));

    QVERIFY2(engineWarnings.isEmpty(), qPrintable(engineWarnings.join('\n')));
    const QStringList all = log.all();
    for (const QString &line : all)
        QVERIFY2(!line.contains(QLatin1String("qrc:/")), qPrintable(line));
    QStringList warnings = log.messages(QtWarningMsg);
    warnings.erase(std::remove_if(warnings.begin(), warnings.end(), isAttendanceStartWarning),
                   warnings.end());
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
}

int main(int argc, char **argv)
{
    return WindowTest::run<TestEmptyStore>(argc, argv);
}

#include "tst_emptystore.moc"
