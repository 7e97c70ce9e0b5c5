/*
 * Sets up the surroundings a terminal program reads at start-up: settings, environment variables
 * and reader link. prepare() has to come before startUp(), and the paths stay valid as long as the
 * object, whose temporary directory holds them.
 */
#include "terminalsandbox.h"

#include "shell/startup.h"
#include "windowtest.h"

#include <QFile>
#include <QSettings>

bool TerminalSandbox::prepare(const QVariantMap &settings, Reader reader)
{
    if (!dir.isValid())
        return false;
    // QSettings picks its store by the application identity, so the identity has to be set before
    // writeSettings() clears and fills that store.
    Startup::setApplicationIdentity();
    writeSettings(settings);
    pointEnvironment(reader);
    // The parameter hides the member of the same name, hence this->. Keyboard mode opens no
    // virtual reader.
    return reader == Reader::Keyboard || this->reader.open(readerLink());
}

bool TerminalSandbox::startUp()
{
    return WindowTest::startUp(catalogue);
}

QString TerminalSandbox::adsumSpoolDir() const
{
    return dir.filePath(QStringLiteral("adsum"));
}

QString TerminalSandbox::attendanceSpoolDir() const
{
    return dir.filePath(QStringLiteral("attendance"));
}

void TerminalSandbox::writeSettings(const QVariantMap &settings)
{
    QSettings store;
    store.clear();
    for (auto value = settings.cbegin(); value != settings.cend(); ++value)
        store.setValue(value.key(), value.value());
    store.sync();
}

void TerminalSandbox::pointEnvironment(Reader reader) const
{
    qputenv("HV_ADSUM_SPOOL_DIR", QFile::encodeName(adsumSpoolDir()));
    qputenv("HV_ATTENDANCE_SPOOL_DIR", QFile::encodeName(attendanceSpoolDir()));
    qputenv("HV_ATTENDANCE_NAME_CACHE_FILE", QFile::encodeName(dir.filePath("names.xml")));
    if (reader == Reader::Virtual)
        qputenv("HV_READER_PORT", QFile::encodeName(readerLink()));
}

QString TerminalSandbox::readerLink() const
{
    return dir.filePath(QStringLiteral("rfid"));
}
