/*
 * Checks how the scene graph backend is picked, logged and remembered between starts. One binary
 * plays two parts: the test process starts its own executable again with a marker variable set,
 * and that child opens a real window and prints which graphics API draws it. The rows then compare
 * the child's output, its log and the cache file it leaves behind. Parent and children meet at
 * that file through XDG_CACHE_HOME, which has to be set before a child starts. The plain decision
 * and the reading of the cache file are also called directly, without a child.
 */
#include "shell/scenegraphbackend.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace {

// Marks a process as the child. main() looks only at whether it is set, so its value does not
// matter.
const char *const ProbeVariable = "HV_SCENEGRAPH_PROBE";

// The child process: chooses the backend as start-up does, shows a window and says what draws it.
int runProbe(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // Qt Quick takes a backend only before the first QQuickWindow is made, so this has to stay
    // above the window's construction.
    SceneGraphBackend::apply();
    QQuickWindow window;
    // Connected up before show(), so that the first frame cannot pass before the backend code
    // knows the window.
    SceneGraphBackend::confirmWith(&window);
    window.resize(200, 200);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 2;
    // The spy starts after the window is exposed and may have missed the first frame, so update()
    // asks for another. wait() counts only signals that arrive after it is called; a frame swapped
    // before that is caught by the isEmpty() check.
    QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
    window.update();
    if (swapped.isEmpty() && !swapped.wait(10000))
        return 3;
    // What the render thread handed over before its first frame.
    QCoreApplication::sendPostedEvents();
    // Asked only after a frame was swapped, when the scene graph is surely set up and the answer
    // is what really draws, not what was requested.
    const QSGRendererInterface::GraphicsApi api = window.rendererInterface()->graphicsApi();
    std::printf("graphics %s\n", api == QSGRendererInterface::Software ? "software"
                                 : api == QSGRendererInterface::OpenGL ? "opengl"
                                                                       : "other");
    // The other exits, 2 for a window never exposed and 3 for no frame, make runChild() hand back
    // an empty out.
    return 0;
}

// What a child left behind. An empty out means it failed or did not finish; err then still holds
// something to show in the failure message.
struct ChildRun
{
    QString out;
    QString err;
};

// Starts the child with the given variables ("NAME=value") added and waits until it has drawn.
ChildRun runChild(const QStringList &variables)
{
    // Copying this process's environment is what carries the XDG_CACHE_HOME set by init() to the
    // child.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(ProbeVariable, "1");
    env.insert("QT_QPA_PLATFORM", "xcb");
    // A value from the caller's shell would settle the choice before any probe. It is removed
    // before the loop below, so a row can still set it on purpose.
    env.remove("QT_QUICK_BACKEND");
    // Splits at the first equals sign only: "LIBGL_ALWAYS_SOFTWARE=1" gives the name and "1", and
    // "A=b=c" would give "A" and "b=c".
    for (const QString &variable : variables)
        env.insert(variable.section('=', 0, 0), variable.section('=', 1));
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    // Longer than the child's own waits together, so a child that merely sees no frame reports its
    // exit code first. On a timeout the QProcess destructor kills the child on return.
    if (!child.waitForFinished(60000))
        return {QString(), QStringLiteral("the child did not finish")};
    ChildRun run{QString::fromLocal8Bit(child.readAllStandardOutput()),
                 QString::fromLocal8Bit(child.readAllStandardError())};
    // Text printed before a crash must not pass for a result, so callers need to look at out
    // alone.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        run.out.clear();
    return run;
}

// A missing file, broken JSON and a top-level array all come back as an empty object, so callers
// check for the fields they need.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Does not create directories; the caller makes the parent first. A short write counts as a
// failure.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Sets "renderer" or "key/platform" style paths in a remembered probe.
void setField(QJsonObject &stored, const QString &path, const QJsonValue &value)
{
    // At most two levels are handled: "renderer" is set at the top, "key/qt" sets "qt" inside the
    // object "key".
    const QStringList parts = path.split('/');
    if (parts.size() == 1) {
        stored.insert(path, value);
        return;
    }
    // toObject() returns a copy, so the changed inner object has to be inserted again. If there
    // was none, the copy is empty and the insert creates it.
    QJsonObject inner = stored.value(parts.first()).toObject();
    inner.insert(parts.at(1), value);
    stored.insert(parts.first(), inner);
}

} // namespace

// QtTest runs each slot once for every row of the slot of the same name ending in _data, with
// init() before each run.
class TstSceneGraphBackend : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void decides_data();
    void decides();
    void startsTheChosenBackend_data();
    void startsTheChosenBackend();
    void remembersTheProbe_data();
    void remembersTheProbe();
    void refusesWhatIsNoCacheFile_data();
    void refusesWhatIsNoCacheFile();

private:
    std::unique_ptr<QTemporaryDir> cacheHome;
};

// Every test function and row starts with an empty cache directory of its own; the children
// inherit it.
void TstSceneGraphBackend::init()
{
    // The new directory exists before the old one is deleted, so two rows in succession cannot
    // share a path or a leftover cache file.
    cacheHome = std::make_unique<QTemporaryDir>();
    QVERIFY(cacheHome->isValid());
    // Set in this process, not just for the children, because cacheFile() is also called here and
    // must name the same file.
    qputenv("XDG_CACHE_HOME", cacheHome->path().toLocal8Bit());
}

// A null requested stands for an environment that asks for nothing, a null renderer for a machine
// where no OpenGL was found.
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
    QTest::newRow("environment asks for OpenGL on llvmpipe")
        << QByteArray("opengl") << "llvmpipe (LLVM 15.0.6, 256 bits)"
        << "opengl";
    // Together with the row before, this shows that a request wins over the renderer in both
    // directions.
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
    // The reason must name what decided: the variable if there was a request, otherwise the
    // renderer. With neither, any text that is not empty will do.
    if (!requested.isEmpty())
        QVERIFY2(choice.reason.contains("QT_QUICK_BACKEND"), qPrintable(choice.reason));
    else if (!renderer.isEmpty())
        QVERIFY2(choice.reason.contains(renderer), qPrintable(choice.reason));
}

// An empty environment leaves QT_QUICK_BACKEND unset. The logged text is a beginning only, so the
// first row's ends inside the renderer's name and holds for any llvmpipe version.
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

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(ProbeVariable, "1");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("QT_QUICK_BACKEND");
    if (!environment.isEmpty())
        env.insert("QT_QUICK_BACKEND", environment);
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    // Checked before the output, so that a child that crashed or saw no frame fails with its own
    // log.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(err));
    QVERIFY2(out.contains("graphics " + graphics), qPrintable(out + err));
    QVERIFY2(err.contains(logged), qPrintable(err));
    QVERIFY2(!err.contains("Could not create scene graph context"), qPrintable(err));
}

int main(int argc, char **argv)
{
    // Has to come before the QCoreApplication below: a process may hold only one application
    // object, and runProbe() makes a QGuiApplication.
    if (qEnvironmentVariableIsSet(ProbeVariable))
        return runProbe(argc, argv);
    QCoreApplication app(argc, argv);
    TstSceneGraphBackend test;
    return QTest::qExec(&test, argc, argv);
}

// Rows either prime the file with a real first start and then edit it, or write content as the
// file, or start with none. Those that edit the key also name a graphics processor or a failed
// probe, which this machine would not find itself: if the stale answer were taken, the result
// would differ from a fresh llvmpipe probe.
void TstSceneGraphBackend::remembersTheProbe_data()
{
    QTest::addColumn<QStringList>("environment");
    // A first start that probes and leaves its answer behind, then these edits of the file.
    QTest::addColumn<bool>("primed");
    QTest::addColumn<QVariantMap>("edits");
    // Written as the whole file instead, when not null.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("graphics");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<bool>("remembered");
    // What the file names afterwards.
    QTest::addColumn<QString>("storedRenderer");
    // Added to the environment of the second start only.
    QTest::addColumn<QStringList>("laterEnvironment");

    const QString llvmpipe = QStringLiteral("the OpenGL renderer \"llvmpipe");
    const QString gpu = QStringLiteral("Mesa Intel(R) UHD Graphics 620 (KBL GT2)");
    const QString noContext = QStringLiteral("no OpenGL context could be made");
    const QStringList plain;
    const QStringList noGl{QStringLiteral("QT_XCB_GL_INTEGRATION=none")};
    const QVariantMap none;

    QTest::newRow("first start probes") << plain << false << none << QByteArray() << "software"
                                        << llvmpipe << false << "llvmpipe" << QStringList();
    QTest::newRow("second start takes the answer")
        << plain << true << none << QByteArray() << "software" << llvmpipe << true << "llvmpipe"
        << QStringList();
    // The machine draws with llvmpipe; only a remembered answer can name the graphics processor.
    // The window's own context then shows the real renderer, which the next start takes.
    QTest::newRow("remembered graphics processor")
        << plain << true << QVariantMap{{"renderer", gpu}} << QByteArray() << "opengl"
        << "the OpenGL renderer is \"" + gpu << true << "llvmpipe" << QStringList();
    // Traced: the edited file says "5.12.8", the running Qt says otherwise, so the file is passed
    // over. Taking it would give "opengl" from the planted renderer; the fresh probe gives
    // "software".
    QTest::newRow("other Qt version")
        << plain << true << QVariantMap{{"renderer", gpu}, {"key/qt", "5.12.8"}} << QByteArray()
        << "software" << llvmpipe << false << "llvmpipe" << QStringList();
    QTest::newRow("other platform plugin")
        << plain << true << QVariantMap{{"renderer", gpu}, {"key/platform", "wayland"}}
        << QByteArray() << "software" << llvmpipe << false << "llvmpipe" << QStringList();
    QTest::newRow("other graphics devices")
        << plain << true
        << QVariantMap{{"renderer", gpu}, {"key/devices", QStringList{"card0 0x8086 0x5917 i915"}}}
        << QByteArray() << "software" << llvmpipe << false << "llvmpipe" << QStringList();
    QTest::newRow("other driver environment")
        << plain << true
        << QVariantMap{{"renderer", gpu},
                       {"key/environment", QVariantMap{{"GALLIUM_DRIVER", "iris"}}}}
        << QByteArray() << "software" << llvmpipe << false << "llvmpipe" << QStringList();
    // Here the file's key is left as the first start wrote it and the second start's environment
    // changes instead, which must count as a mismatch too.
    QTest::newRow("driver told otherwise since")
        << plain << true << QVariantMap{{"renderer", gpu}} << QByteArray() << "software" << llvmpipe
        << false << "llvmpipe" << QStringList{"LIBGL_ALWAYS_SOFTWARE=1"};
    // The new probe fails, and its failure replaces the planted graphics processor in the file.
    QTest::newRow("drivers gone since")
        << plain << true << QVariantMap{{"renderer", gpu}} << QByteArray() << "software"
        << noContext << false << "" << QStringList{"LIBGL_DRIVERS_PATH=/nonexistent"};
    QTest::newRow("renderer not a text")
        << plain << true << QVariantMap{{"renderer", 42}} << QByteArray() << "software" << llvmpipe
        << false << "llvmpipe" << QStringList();
    // The null variant becomes a JSON null in place of the key object, so nothing is left to
    // compare with.
    QTest::newRow("no key") << plain << true << QVariantMap{{"key", QVariant()}} << QByteArray()
                            << "software" << llvmpipe << false << "llvmpipe" << QStringList();
    QTest::newRow("not JSON") << plain << false << none << QByteArray("\x89PNG\r\n\x1a\n\0\0")
                              << "software" << llvmpipe << false << "llvmpipe" << QStringList();
    QTest::newRow("cut off") << plain << false << none << QByteArray("{\"key\": {\"qt\": \"5.15")
                             << "software" << llvmpipe << false << "llvmpipe" << QStringList();
    QTest::newRow("empty file") << plain << false << none << QByteArray("") << "software"
                                << llvmpipe << false << "llvmpipe" << QStringList();
    QTest::newRow("an array") << plain << false << none << QByteArray("[\"llvmpipe\"]")
                              << "software" << llvmpipe << false << "llvmpipe" << QStringList();
    // A platform without OpenGL: the failure itself is the answer, and it is remembered.
    QTest::newRow("failed probe") << noGl << false << none << QByteArray() << "software"
                                  << noContext << false << "" << QStringList();
    // A stored failure has to be told apart from no answer at all: the second start reports the
    // same reason, but as remembered.
    QTest::newRow("failed probe, remembered") << noGl << true << none << QByteArray() << "software"
                                              << noContext << true << "" << QStringList();
    // The first start probes normally; the edits then turn its file into a failure under another
    // environment, which the plain second start must not believe.
    QTest::newRow("failed probe for another environment")
        << plain << true
        << QVariantMap{{"renderer", ""},
                       {"key/environment", QVariantMap{{"QT_XCB_GL_INTEGRATION", "none"}}}}
        << QByteArray() << "software" << llvmpipe << false << "llvmpipe" << QStringList();
}

void TstSceneGraphBackend::remembersTheProbe()
{
    QFETCH(QStringList, environment);
    QFETCH(bool, primed);
    QFETCH(QVariantMap, edits);
    QFETCH(QByteArray, content);
    QFETCH(QString, graphics);
    QFETCH(QString, logged);
    QFETCH(bool, remembered);
    QFETCH(QString, storedRenderer);
    QFETCH(QStringList, laterEnvironment);

    const QString path = SceneGraphBackend::cacheFile();
    // Guards the user's real cache: everything below writes to this path.
    QVERIFY(path.startsWith(cacheHome->path()));
    QJsonObject primedKey;
    if (primed) {
        const ChildRun first = runChild(environment);
        QVERIFY2(!first.out.isEmpty(), qPrintable(first.err));
        QJsonObject stored = readJson(path);
        // Taken before the edits, so it is the key as the program itself wrote it.
        primedKey = stored.value("key").toObject();
        QVERIFY2(!primedKey.isEmpty(), qPrintable(path));
        for (auto it = edits.cbegin(); it != edits.cend(); ++it)
            setField(stored, it.key(), QJsonValue::fromVariant(it.value()));
        QVERIFY(writeFile(path, QJsonDocument(stored).toJson()));
    } else if (!content.isNull()) {
        // No child has run in this branch, so the directory may not exist yet. Only a null content
        // skips the write; an empty one still makes an empty file.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(writeFile(path, content));
    }

    // Later variables come last in the list, so they override one of the same name from the row's
    // environment.
    const ChildRun run = runChild(environment + laterEnvironment);
    QVERIFY2(run.out.contains("graphics " + graphics), qPrintable(run.out + run.err));
    QVERIFY2(run.err.contains("Scene graph backend: " + graphics + " (" + logged),
             qPrintable(run.err));
    QCOMPARE(run.err.contains("remembered from an earlier start"), remembered);
    QVERIFY2(!run.err.contains("Scene graph probe not remembered"), qPrintable(run.err));

    const QJsonObject after = readJson(path);
    QVERIFY2(after.value("renderer").isString(), qPrintable(path));
    const QString renderer = after.value("renderer").toString();
    // Every string starts with an empty one, so startsWith() would prove nothing here; the failed
    // probe needs an exact comparison.
    if (storedRenderer.isEmpty())
        QCOMPARE(renderer, QString());
    else
        QVERIFY2(renderer.startsWith(storedRenderer), qPrintable(renderer));
    const QJsonObject key = after.value("key").toObject();
    QCOMPARE(key.value("platform").toString(), QString("xcb"));
    QCOMPARE(key.value("qt").toString(), QString(qVersion()));
    // With an unchanged environment the key must equal the first start's, also where the edits had
    // spoiled it: the new probe has to write it back whole. A later variable may rightly change
    // the key, so those rows are left out.
    if (primed && laterEnvironment.isEmpty())
        QCOMPARE(key, primedKey);
}

void TstSceneGraphBackend::refusesWhatIsNoCacheFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("remembered");

    QTest::newRow("the file") << "file" << true;
    QTest::newRow("at its cap") << "padded to the cap" << true;
    QTest::newRow("a byte past its cap") << "padded past the cap" << false;
    QTest::newRow("a link to the file") << "link" << false;
    QTest::newRow("a link to /dev/zero") << "zero" << false;
    QTest::newRow("a FIFO") << "fifo" << false;
}

// Only a regular file within the cap is taken: a link does not lead the read elsewhere, and a
// FIFO or a device neither blocks the start nor fills its memory.
void TstSceneGraphBackend::refusesWhatIsNoCacheFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, remembered);

    // The same key is stored and asked for, so a refusal can only come from the kind or size of
    // the file.
    const QJsonObject key{{"qt", "5.15.8"}, {"platform", "xcb"}};
    QByteArray stored = QJsonDocument(QJsonObject{{"key", key},
                                                  {"vendor", "Mesa"},
                                                  {"renderer", "llvmpipe"},
                                                  {"version", "4.5"}})
                            .toJson();
    // Blanks after the object are still valid JSON, so only the size differs. With a cap of 1000
    // and 150 bytes stored, 850 blanks reach the cap exactly and 851 go one byte past it.
    if (kind.startsWith("padded"))
        stored.append(int(SceneGraphBackend::MaxCacheFileSize - stored.size() +
                          (kind.endsWith("past the cap") ? 1 : 0)),
                      ' ');
    const QString path = cacheHome->filePath("scenegraph.json");
    const QString elsewhere = cacheHome->filePath("elsewhere.json");
    if (kind == "link") {
        // The target holds a valid answer, so the refusal is due to the link itself.
        QVERIFY(writeFile(elsewhere, stored));
        QVERIFY(QFile::link(elsewhere, path));
    } else if (kind == "zero") {
        QVERIFY(QFile::link("/dev/zero", path));
    } else if (kind == "fifo") {
        // Nothing ever opens the other end, so a plain blocking open for reading would hang the
        // test here.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QVERIFY(writeFile(path, stored));
    }
    const std::optional<SceneGraphBackend::GlStrings> gl = SceneGraphBackend::remembered(path, key);
    // Compared before gl is dereferenced: QCOMPARE returns on a mismatch, so the renderer is read
    // only when there is a value.
    QCOMPARE(gl.has_value(), remembered);
    if (remembered)
        QCOMPARE(gl->renderer, QString("llvmpipe"));
}

#include "tst_scenegraphbackend.moc"
