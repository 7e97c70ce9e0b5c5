/*
 * Reads a file below HV_TEST_DATA_DIR whole; qFatal() reports its name and the error before
 * aborting.
 */
#include "testdata.h"

#include <QFile>

namespace TestData {

QByteArray file(const QString &path)
{
    QFile data(QStringLiteral(HV_TEST_DATA_DIR "/") + path);
    if (!data.open(QIODevice::ReadOnly))
        qFatal("Test data %s: %s", qPrintable(data.fileName()), qPrintable(data.errorString()));
    return data.readAll();
}

} // namespace TestData
