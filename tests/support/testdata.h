#pragma once

#include <QByteArray>
#include <QString>

// Files the tests read their inputs from, such as schedule documents, kept beside the tests
// under tests/ (the schedule tests' data folder, the fuzz corpus).
namespace TestData {

// The content of the file at path, relative to tests/. A missing file ends the test run: a test
// fed an empty document instead would check the wrong thing.
QByteArray file(const QString &path);

} // namespace TestData
