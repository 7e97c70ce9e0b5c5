#include "app/hvapi.h"
#include "base/config.h"
#include "health/spoolbacklog.h"
#include "shell/startup.h"
#include "shownitems.h"
#include "testhttpserver.h"
#include "window/quickwindow.h"
#include "windowtest.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>

// The line that tells a person that scans wait for the services, in a real window on both
// views: it counts the files of both spool directories, shows once one of them has waited
// longer than a request can take, and goes with the last file.
class TestOfflineLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void lineFollowsTheSpools_data();
    void lineFollowsTheSpools();
    void freshFilesShowNoLine();
    void nightHoldsTheLineUntilLit();

private:
    bool shows(const QString &text) const { return showsText(window->contentItem(), text); }
    QQuickItem *line() const
    {
        return window->rootObject()->findChild<QQuickItem *>(QStringLiteral("offlineLine"));
    }
    QString spoolFile(const QString &spool, int n) const;
    void writeSpoolFile(const QString &path, int ageSecs);
    void showView(int view);

    QTranslator translator;
    QTemporaryDir dir;
    TestHttpServer server;
    std::unique_ptr<QuickWindow> window;
};

QString TestOfflineLine::spoolFile(const QString &spool, int n) const
{
    return dir.filePath(spool + QStringLiteral("/le3cpuu0") + QString::number(n));
}

void TestOfflineLine::writeSpoolFile(const QString &path, int ageSecs)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("<attendance/>") > 0);
    // Written out first, or closing the file would stamp it anew.
    QVERIFY(file.flush());
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-ageSecs),
                             QFileDevice::FileModificationTime));
}

void TestOfflineLine::showView(int view)
{
    Config::instance()->setDefaultView(view);
    window->reload();
    QTRY_VERIFY(line());
}

void TestOfflineLine::initTestCase()
{
    QVERIFY(server.isListening());
    Startup::setApplicationIdentity();
    QSettings settings;
    settings.clear();
    settings.setValue("eventDataUrlTemplate",
                      "'" + server.url("/schedule/").toString() + "'yyyy-MM-dd");
    // Nothing the worker sends is taken: its files stay, as while the network is down.
    settings.setValue("attendanceLogUrl", "http://127.0.0.1:9/attendancelog");
    settings.setValue("adsumMode", 0);
    settings.sync();
    qputenv("HV_ATTENDANCE_SPOOL_DIR", QFile::encodeName(dir.filePath("attendance")));
    qputenv("HV_ADSUM_SPOOL_DIR", QFile::encodeName(dir.filePath("adsum")));
    qputenv("HV_ATTENDANCE_NAME_CACHE_FILE", QFile::encodeName(dir.filePath("names.xml")));
    qputenv("HV_READER_PORT", QFile::encodeName(dir.filePath("no-reader")));

    QVERIFY(WindowTest::startUp(translator));
    window = std::make_unique<QuickWindow>();
    QVERIFY(WindowTest::showAt(*window, QSize(1280, 800)));
    HVAPI::instance()->spoolBacklog()->setInterval(100);
}

void TestOfflineLine::cleanup()
{
    QDir(dir.filePath("attendance")).removeRecursively();
    QDir(dir.filePath("adsum")).removeRecursively();
    QTRY_VERIFY(line() && !line()->isVisible());
}

void TestOfflineLine::cleanupTestCase()
{
    window.reset();
}

void TestOfflineLine::lineFollowsTheSpools_data()
{
    QTest::addColumn<int>("view");
    QTest::newRow("clock view") << int(Config::DefaultView);
    QTest::newRow("lecture-room view") << int(Config::KalendoView);
}

void TestOfflineLine::lineFollowsTheSpools()
{
    QFETCH(int, view);
    showView(view);
    QVERIFY(!line()->isVisible());

    // One scan has waited for minutes; two more have just joined it, one of them for presence.
    writeSpoolFile(spoolFile("attendance", 1), 5 * 60);
    writeSpoolFile(spoolFile("attendance", 2), 0);
    writeSpoolFile(spoolFile("adsum", 3), 0);
    QTRY_VERIFY(shows(QStringLiteral("3 Erfassungen werden nachgereicht")));
    QVERIFY(window->grabWindow().save(
        QStringLiteral(HV_ARTEFACT_DIR "/offline-line-%1.png").arg(QTest::currentDataTag())));

    QVERIFY(QFile::remove(spoolFile("attendance", 2)));
    QVERIFY(QFile::remove(spoolFile("adsum", 3)));
    QTRY_VERIFY(shows(QStringLiteral("1 Erfassung wird nachgereicht")));

    QVERIFY(QFile::remove(spoolFile("attendance", 1)));
    QTRY_VERIFY(!line()->isVisible());
    QVERIFY(!shows(QStringLiteral("1 Erfassung wird nachgereicht")));
}

void TestOfflineLine::freshFilesShowNoLine()
{
    showView(Config::DefaultView);
    writeSpoolFile(spoolFile("attendance", 1), 0);
    writeSpoolFile(spoolFile("adsum", 2), SpoolBacklog::OverdueAgeSecs - 20);
    SpoolBacklog *backlog = HVAPI::instance()->spoolBacklog();
    QTRY_COMPARE(backlog->waiting(), 2);
    QVERIFY(!backlog->overdue());
    QVERIFY(!line()->isVisible());
}

// Dark, nothing may change on screen; lit again, the line is brought up to date at once.
void TestOfflineLine::nightHoldsTheLineUntilLit()
{
    showView(Config::DefaultView);
    SpoolBacklog *backlog = HVAPI::instance()->spoolBacklog();
    HVAPI::instance()->setNight(true);
    QVERIFY(!backlog->isActive());
    writeSpoolFile(spoolFile("attendance", 1), 5 * 60);
    HVAPI::instance()->setNight(false);
    QVERIFY(backlog->isActive());
    QCOMPARE(backlog->waiting(), 1);
    QVERIFY(shows(QStringLiteral("1 Erfassung wird nachgereicht")));
}

int main(int argc, char **argv)
{
    return WindowTest::run<TestOfflineLine>(argc, argv);
}

#include "tst_offlineline.moc"
