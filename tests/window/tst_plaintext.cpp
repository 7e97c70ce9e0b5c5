/*
 * Feeds markup into the window through the room name, the schedule, a failed request and a
 * notification, and checks that it is drawn as literal characters and fetches no image. A local
 * server delivers the schedule and records each request, while a second one fails with markup in
 * its reason phrase. Each row sets view and schedule address, opens a fresh window, compares the
 * texts found with plain-text twins and finally searches the recorded requests. cleanup() drops
 * the window and the records, so that a row is judged by its own requests.
 */
#include "app/hvapi.h"
#include "base/config.h"
#include "notifications/notification.h"
#include "schedule/eventdata.h"
#include "shell/startup.h"
#include "testhttpserver.h"
#include "window/quickwindow.h"
#include "windowtest.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

// markup() puts its image addresses under this path and verifyNothingLoaded() looks for it, so
// requests for the schedule do not count as a loaded image.
const QString ImagePath = QStringLiteral("/img/");

// A text with markup that would load an image from the local server and set a word in bold,
// if it were read as rich text.
QString markup(const TestHttpServer &server, const QString &source)
{
    // For "title" the image address ends in /img/title.png and the bold word is "title": each
    // source has a text of its own to search for, and a request tells which text caused it.
    return QStringLiteral("<img src=\"%1\"><b>%2</b>")
        .arg(server.url(ImagePath + source + QStringLiteral(".png")).toString(), source);
}

QString localTime(const QDateTime &moment)
{
    return moment.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// Escaped, the markup is character data in the XML, and a parser hands back the literal angle
// brackets instead of seeing child elements.
QString xmlText(const QString &text)
{
    return text.toHtmlEscaped();
}

// Room 3 with one running and one coming event whose every text comes with markup.
QByteArray hostileSchedule(const TestHttpServer &server)
{
    const QDateTime now = QDateTime::currentDateTime();
    QString events;
    for (int i = 0; i < 2; ++i) {
        // The first event began 600 s ago and has 20 of its 30 minutes left; the second starts in
        // 3600 - 600 = 3000 s, that is in 50 minutes.
        const QDateTime start = now.addSecs(i * 3600 - 600);
        // The number fills %1 first; the call with several arguments then fills %2 to %6 in one
        // pass, so a percent sign inside an inserted text is not taken for a place marker.
        events += QStringLiteral("<event id=\"%1\"><start>%2</start><end>%3</end>"
                                 "<locationId>3</locationId><title>%4</title>"
                                 "<description>%5</description>"
                                 "<speakers><speaker>%6</speaker></speakers>"
                                 "<audiences><audience><id>1</id><mandatory>true</mandatory>"
                                 "</audience><audience><id>2</id><mandatory>false</mandatory>"
                                 "</audience></audiences></event>")
                      .arg(i + 1)
                      .arg(localTime(start), localTime(start.addSecs(1800)),
                           xmlText(markup(server, "title")), xmlText(markup(server, "description")),
                           xmlText(markup(server, "speaker")));
    }
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><schedule><locations>"
                          "<location id=\"3\" displayOrder=\"30\"><shortName>HS 3</shortName>"
                          "<name>%1</name></location></locations><audiences>"
                          "<audience id=\"1\" displayOrder=\"1\"><name>%2</name></audience>"
                          "<audience id=\"2\" displayOrder=\"2\"><name>%3</name></audience>"
                          "</audiences><events>%4</events></schedule>")
        .arg(xmlText(markup(server, "schedule-room")), xmlText(markup(server, "mandatory")),
             xmlText(markup(server, "optional")), events)
        .toUtf8();
}

// Adds to found, in tree order, the text items whose text contains part. They are matched by class
// name because QQuickText is not in Qt's public headers; QML types derived from Text match too.
void collectTexts(QQuickItem *item, const QString &part, QList<QQuickItem *> &found)
{
    if (item->inherits("QQuickText") && item->property("text").toString().contains(part))
        found << item;
    for (QQuickItem *child : item->childItems())
        collectTexts(child, part, found);
}

// opacity() is the item's own value and does not include its parents', so an item inside a
// faded-out parent is recognised only by walking up to the root.
bool isShown(const QQuickItem *item)
{
    for (const QQuickItem *i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() <= 0.0)
            return false;
    }
    return true;
}

// Answers every request with an error status whose reason phrase carries the given text.
class ReasonPhraseServer : public QTcpServer
{
public:
    explicit ReasonPhraseServer(const QByteArray &reason) : _reason(reason)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    // Qt puts the reason phrase of a failed reply into its error string, which is
                    // how the markup gets into an error message. The phrase must not contain a
                    // line break, as that would end the status line.
                    socket->write("HTTP/1.1 500 " + _reason +
                                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                // A socket belongs to the server until the server is destroyed; this frees it as
                // soon as its connection is over.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    QByteArray _reason;
};

} // namespace

// Texts from outside (the portal's room name, the schedule, error messages, notifications) are
// shown as they are: markup in them must neither load anything nor change how they look.
class TstPlainText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void outsideTextsShowLiterally_data();
    void outsideTextsShowLiterally();

private:
    void openWindow();
    void verifyShownLiterally(const QString &text);
    void verifyNothingLoaded();

    // Members are destroyed in reverse order, so the window goes before the translator and the
    // server that it uses.
    TestHttpServer server;
    QTranslator translator;
    std::unique_ptr<QuickWindow> window;
};

void TstPlainText::initTestCase()
{
    Startup::setApplicationIdentity();
    Config *config = Config::instance();
    QVERIFY(WindowTest::startUp(translator));

    QVERIFY(server.isListening());
    // The path must equal the one that the address template in outsideTextsShowLiterally() yields
    // for today, otherwise the server answers 404 and no schedule appears.
    server.setResponse(QStringLiteral("/rs/ov/hvschedule/") +
                           QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")),
                       TestHttpResponse::text(hostileSchedule(server)));
    // The id that hostileSchedule() gives its room and both of its events.
    config->setKalendoLocationId(3);
    config->setHideMouseCursor(false);
    config->setLocationName(markup(server, "portal-room"));
}

void TstPlainText::cleanup()
{
    window.reset();
    server.clearRequests();
}

void TstPlainText::openWindow()
{
    // The old window goes first, because its views use the API object that is deleted next.
    window.reset();
    // Each case starts as the program does, with an API object that has no schedule yet.
    delete HVAPI::instance();
    window = std::make_unique<QuickWindow>();
    QVERIFY(WindowTest::showAt(*window, QSize(1920, 1200)));
}

// Every text item showing the text draws it exactly as a plain text item with the same font,
// size and layout settings would.
void TstPlainText::verifyShownLiterally(const QString &text)
{
    QList<QQuickItem *> items;
    // The search is repeated until at least one match is really on the screen. Hidden matches stay
    // in the list and are measured as well.
    QTRY_VERIFY2((collectTexts(window->contentItem(), text, items), !items.isEmpty()) &&
                     std::any_of(items.begin(), items.end(), isShown),
                 qPrintable(text));
    QQmlComponent component(window->engine());
    component.setData("import QtQuick 2.15\nText { textFormat: Text.PlainText }", QUrl());
    for (QQuickItem *item : qAsConst(items)) {
        std::unique_ptr<QObject> twin(component.create());
        QVERIFY(twin);
        // textFormat is not copied: it is the setting under test, and the twin keeps its plain
        // text.
        for (const char *property : {"font", "width", "height", "wrapMode", "elide", "fontSizeMode",
                                     "minimumPointSize", "minimumPixelSize", "text"})
            twin->setProperty(property, item->property(property));
        // Read as rich text, the tags would vanish from the drawn text and change its measures; a
        // difference of up to 1 passes.
        for (const char *measure : {"contentWidth", "contentHeight", "lineCount"}) {
            const qreal shown = item->property(measure).toReal();
            const qreal plain = twin->property(measure).toReal();
            QVERIFY2(qAbs(shown - plain) <= 1,
                     qPrintable(QStringLiteral("%1 of \"%2\": %3, as plain text %4")
                                    .arg(measure, item->property("text").toString())
                                    .arg(shown)
                                    .arg(plain)));
        }
    }
}

// Rich text would fetch its images at once; after a while, none was asked for.
void TstPlainText::verifyNothingLoaded()
{
    QTest::qWait(1500);
    // The list reaches back to the last cleanup(), so it includes what was requested while the
    // window was loading.
    for (const TestHttpRequest &request : server.requests())
        QVERIFY2(!request.path().startsWith(ImagePath), request.target.constData());
}

void TstPlainText::outsideTextsShowLiterally_data()
{
    // Each source goes through markup() to become the text to look for. Two names also steer the
    // test: "reason" starts the failing server and "notification-title" adds a notification.
    QTest::addColumn<int>("view");
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<bool>("servicePanel"); // opened with the service key

    QTest::newRow("default view") << int(Config::DefaultView) << QStringList{"portal-room"}
                                  << false;
    QTest::newRow("lecture-room view")
        << int(Config::KalendoView)
        << QStringList{"schedule-room", "title", "speaker", "description", "mandatory", "optional"}
        << false;
    QTest::newRow("notification") << int(Config::DefaultView)
                                  << QStringList{"notification-title", "notification-message"}
                                  << false;
    QTest::newRow("schedule error") << int(Config::KalendoView) << QStringList{"reason"} << false;
    QTest::newRow("schedule error in the service panel")
        << int(Config::DefaultView) << QStringList{"reason"} << true;
}

void TstPlainText::outsideTextsShowLiterally()
{
    QFETCH(int, view);
    QFETCH(QStringList, sources);
    QFETCH(bool, servicePanel);
    Config *config = Config::instance();
    config->setDefaultView(view);
    std::unique_ptr<ReasonPhraseServer> failing;
    if (sources.contains("reason")) {
        failing = std::make_unique<ReasonPhraseServer>(markup(server, "reason").toUtf8());
        // The system chooses the port, so the address can be put together only after listening.
        QVERIFY(failing->listen(QHostAddress::LocalHost));
        config->setEventDataUrlTemplate(
            QStringLiteral("'http://127.0.0.1:%1/schedule/'yyyy-MM-dd").arg(failing->serverPort()));
    } else {
        // The quoted part is taken literally and the date pattern behind it stands for the day;
        // the server's address already ends in a slash.
        config->setEventDataUrlTemplate("'" + server.url().toString() +
                                        "rs/ov/hvschedule/'yyyy-MM-dd");
    }
    // View and address are set before the window exists, so its views start out with them.
    openWindow();
    // This has to follow openWindow(), which deletes the API object and with it whatever was added
    // before.
    if (sources.contains("notification-title"))
        HVAPI::instance()->addNotification(
            new Notification(Notification::INFO, markup(server, "notification-title"),
                             markup(server, "notification-message"), 0, true, true));
    // Checked ahead of the views, so that an error message without the phrase fails here and not
    // as a time-out in the search for the text.
    if (failing) {
        QTRY_VERIFY(HVAPI::instance()->eventData()->error());
        QVERIFY(HVAPI::instance()->eventData()->errorMessage().contains(markup(server, "reason")));
    }
    if (servicePanel) {
        // Qt triggers a window's shortcuts only while that window is active, so the key has to
        // wait for the activation.
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_D,
                        Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    }

    for (const QString &source : qAsConst(sources))
        verifyShownLiterally(markup(server, source));
    // Saved before the last check, so the picture is there even if an image was requested. The row
    // "schedule error" gives plaintext-schedule-error.png.
    QVERIFY(window->grabWindow().save(QStringLiteral(HV_ARTEFACT_DIR "/plaintext-%1.png")
                                          .arg(QTest::currentDataTag())
                                          .replace(' ', '-')));
    verifyNothingLoaded();
}

int main(int argc, char **argv)
{
    return WindowTest::run<TstPlainText>(argc, argv);
}

#include "tst_plaintext.moc"
