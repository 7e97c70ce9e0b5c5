/*
 * Finds the status document, checks it step by step and prints the verdict on it, returning 0 only
 * when no problem is found. run() without arguments picks a path from candidates() and hands it to
 * the other run(), which leaves with 1 at the first step that fails, so the verdict is reached
 * only with a JSON object in hand.
 */
#include "health/statuscommand.h"

#include "base/boundedfile.h"
#include "health/healthpublisher.h"
#include "health/healthreport.h"
#include "health/healthsnapshot.h"
#include "health/healthverdict.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTextStream>

#include <cstring>

namespace {

const char *const Option = "--status";
const QString SystemServiceStatus = QStringLiteral("/run/halvora/status.json");

} // namespace

bool StatusCommand::requested(int argc, char **argv)
{
    // Starts after the program name. Only the exact word counts, so --status=x does not.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], Option) == 0)
            return true;
    }
    return false;
}

QStringList StatusCommand::candidates()
{
    QStringList paths;
    const QString service =
        qEnvironmentVariable("RUNTIME_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    if (!service.isEmpty())
        paths << service + QLatin1Char('/') + QLatin1String(HealthPublisher::StatusFileName);
    const QString own = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!own.isEmpty())
        paths << own + QStringLiteral("/halvora/") + QLatin1String(HealthPublisher::StatusFileName);
    // Added without a condition, so the list is never empty and run() may take its first entry.
    paths << SystemServiceStatus;
    return paths;
}

int StatusCommand::run(QTextStream &out, const QString &path)
{
    // Read as any user, from a directory others may write into: a link, a FIFO or a file far too
    // large at the name must neither lead elsewhere, block nor fill the memory.
    const BoundedFile::Result file = BoundedFile::read(path, MaxDocumentSize);
    if (file.status == BoundedFile::Status::Missing) {
        out << "Halvora is not running: no status at " << path << " (" << file.error << ")\n";
        return 1;
    }
    if (!file.ok()) {
        out << "Unreadable status at " << path << ": " << file.error << "\n";
        return 1;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.content, &error);
    if (!document.isObject()) {
        out << "Unreadable status at " << path << ": " << error.errorString() << "\n";
        return 1;
    }
    const HealthSnapshot s = HealthSnapshot::fromJson(document.object());
    // One moment serves both the verdict and the printed ages, so the two agree.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const HealthVerdict::Problems problems = HealthVerdict::problemsOfRunning(s, now);
    out << "Halvora terminal, process " << s.pid << ", status of "
        << HealthReport::moment(s.updatedAt, now) << "\n";
    out << HealthReport::text(s, problems, now);
    return problems.isEmpty() ? 0 : 1;
}

int StatusCommand::run()
{
    const QStringList paths = candidates();
    // If no candidate exists the first stays chosen, and the message about the missing document
    // names it.
    QString path = paths.first();
    for (const QString &candidate : paths) {
        if (QFileInfo::exists(candidate)) {
            path = candidate;
            break;
        }
    }
    // The stream writes out what it still buffers when it is destroyed on return.
    QTextStream out(stdout);
    return run(out, path);
}
