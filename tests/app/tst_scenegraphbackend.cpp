/*
 * Tests how the scene graph backend is chosen, first as a bare decision and then in a real start.
 * The decision rows feed a requested backend and an OpenGL renderer name to decide() and check the
 * result. The start-up test needs a fresh process for each row, so the program starts its own
 * executable again with a marker variable set. main() sees the marker and runs the probe instead
 * of the tests; the parent then judges the child by its exit code, standard output and error
 * output.
 */
#include "shell/scenegraphbackend.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtTest>

#include <cstdio>

namespace {

// Only its presence counts, so the value "1" given to the child has no meaning of its own.
const char *const ProbeVariable = "HV_SCENEGRAPH_PROBE";

// The child process: chooses the backend as start-up does, shows a window and says what draws it.
int runProbe(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    SceneGraphBackend::apply();
    QQuickWindow window;
    window.resize(200, 200);
    window.show();
    // The exit code tells the parent how far the probe came: 2 for a window that was never
    // exposed, 3 for no frame within ten seconds, 0 for success.
    if (!QTest::qWaitForWindowExposed(&window))
        return 2;
    QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
    window.update();
    // wait() returns true only for a signal that arrives after the call, so a frame swapped before
    // it has to be looked for first.
    if (swapped.isEmpty() && !swapped.wait(10000))
        return 3;
    const QSGRendererInterface::GraphicsApi api = window.rendererInterface()->graphicsApi();
    std::printf("graphics %s\n", api == QSGRendererInterface::Software ? "software"
                                 : api == QSGRendererInterface::OpenGL ? "opengl"
                                                                       : "other");
    return 0;
}

} // namespace

class TstSceneGraphBackend : public QObject
{
    Q_OBJECT

private slots:
    void decides_data();
    void decides();
    void startsTheChosenBackend_data();
    void startsTheChosenBackend();
};

void TstSceneGraphBackend::decides_data()
{
    QTest::addColumn<QByteArray>("requested");
    QTest::addColumn<QString>("renderer");
    QTest::addColumn<QString>("backend");

    QTest::newRow("llvmpipe") << QByteArray() << "llvmpipe (LLVM 15.0.6, 256 bits)"
                              << "software";
    QTest::newRow("softpipe") << QByteArray() << "softpipe"
                              << "software";
    QTest::newRow("swrast") << QByteArray() << "Mesa swrast"
                            << "software";
    QTest::newRow("classic software rasterizer") << QByteArray() << "Software Rasterizer"
                                                 << "software";
    QTest::newRow("graphics processor")
        << QByteArray() << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"
        << "opengl";
    QTest::newRow("no OpenGL at all") << QByteArray() << QString() << "software";
    // In the last two rows the request contradicts the renderer, which shows that the environment
    // wins in both directions.
    QTest::newRow("environment asks for OpenGL on llvmpipe")
        << QByteArray("opengl") << "llvmpipe (LLVM 15.0.6, 256 bits)"
        << "opengl";
    QTest::newRow("environment asks for software on a graphics processor")
        << QByteArray("software") << "AMD Radeon RX 6600"
        << "software";
}

void TstSceneGraphBackend::decides()
{
    QFETCH(QByteArray, requested);
    QFETCH(QString, renderer);
    QFETCH(QString, backend);

    const SceneGraphBackend::Choice choice = SceneGraphBackend::decide(requested, renderer);
    QCOMPARE(choice.backend, backend);
    QCOMPARE(choice.requested, !requested.isEmpty());
    QVERIFY(!choice.reason.isEmpty());
    // The reason must name what decided: the variable if it was set, otherwise the renderer. With
    // neither, as in the row without OpenGL, it only has to be non-empty.
    if (!requested.isEmpty())
        QVERIFY2(choice.reason.contains("QT_QUICK_BACKEND"), qPrintable(choice.reason));
    else if (!renderer.isEmpty())
        QVERIFY2(choice.reason.contains(renderer), qPrintable(choice.reason));
}

void TstSceneGraphBackend::startsTheChosenBackend_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("graphics");
    QTest::addColumn<QString>("logged");

    // This machine draws OpenGL with llvmpipe, as a terminal without a graphics processor does.
    QTest::newRow("chosen by itself")
        << QString() << "software"
        << "Scene graph backend: software (the OpenGL renderer \"llvmpipe";
    QTest::newRow("OpenGL asked for") << "opengl"
                                      << "opengl"
                                      << "Scene graph backend: opengl (as QT_QUICK_BACKEND asks)";
    QTest::newRow("software asked for")
        << "software"
        << "software"
        << "Scene graph backend: software (as QT_QUICK_BACKEND asks)";
}

void TstSceneGraphBackend::startsTheChosenBackend()
{
    QFETCH(QString, environment);
    QFETCH(QString, graphics);
    QFETCH(QString, logged);

    // The marker goes into the child's copy of the environment, so this process goes on running
    // tests.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(ProbeVariable, "1");
    env.insert("QT_QPA_PLATFORM", "xcb");
    // A value inherited from whoever runs the tests would decide the first row, so it is removed
    // and set again only for rows that name one.
    env.remove("QT_QUICK_BACKEND");
    if (!environment.isEmpty())
        env.insert("QT_QUICK_BACKEND", environment);
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    // Longer than the probe's own waits together, so a stuck window shows up as exit code 2 or 3
    // rather than as a timeout here.
    QVERIFY(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(err));
    QVERIFY2(out.contains("graphics " + graphics), qPrintable(out + err));
    QVERIFY2(err.contains(logged), qPrintable(err));
    QVERIFY2(!err.contains("Could not create scene graph context"), qPrintable(err));
}

int main(int argc, char **argv)
{
    // Checked before an application object exists, because the probe needs a QGuiApplication while
    // the tests get by with a QCoreApplication.
    if (qEnvironmentVariableIsSet(ProbeVariable))
        return runProbe(argc, argv);
    QCoreApplication app(argc, argv);
    TstSceneGraphBackend test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scenegraphbackend.moc"
