/*
 * Parses the README's Configuration section once, in initTestCase, and compares it with
 * SettingsTable::all(). The helpers render a setting the way the README writes it, so each check
 * is a plain string comparison. Keys are compared as a whole list, so a missing, extra or moved
 * row fails as well as a wrong cell. Any change to the table's keys, types, defaults, ranges or
 * variables therefore needs the matching README edit.
 */
#include "base/settingstable.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QTranslator>
#include <climits>

// Holds the README's settings table, and the lists of remote top-level members and environment
// variables beside it, against the settings table the program reads its settings by.
class TestConfigReadme : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void keysInTableOrder();
    void rowMatchesTable_data();
    void rowMatchesTable();
    void remoteTopLevelMembersAreNamed();
    void environmentVariablesAreNamed();

private:
    QStringList tableKeys() const;

    QTranslator _translator;
    QString _configuration;                        // the README's section "Configuration"
    // Each row also has a "#" cell with its position counted from 0, because a QHash does not keep
    // the order of the rows.
    QHash<QString, QHash<QString, QString>> _rows; // cells by column title, by key
};

namespace {

using Setting = SettingsTable::Setting;
using Type = SettingsTable::Type;

// The pointer refers into the container that all() returns and is null for an unknown key.
const Setting *settingOf(const QString &key)
{
    for (const Setting &s : SettingsTable::all()) {
        if (s.key == key)
            return &s;
    }
    return nullptr;
}

QString unquoted(QString cell)
{
    // The size check keeps a lone backtick from counting as both the opening and the closing
    // quote.
    if (cell.size() >= 2 && cell.startsWith('`') && cell.endsWith('`'))
        return cell.mid(1, cell.size() - 2);
    return cell;
}

QStringList cellsOf(const QString &line)
{
    // "| a | b |" splits into an empty string, " a ", " b " and another empty string; dropping the
    // first and last leaves "a" and "b". A pipe inside a cell would split it too, and initTestCase
    // then reports a wrong cell count.
    QStringList cells = line.split('|');
    cells = cells.mid(1, cells.size() - 2);
    for (QString &cell : cells)
        cell = cell.trimmed();
    return cells;
}

// The README shows paths as they are on Linux with the usual XDG directories.
QString shownBase(QStandardPaths::StandardLocation location)
{
    return location == QStandardPaths::CacheLocation ? "~/.cache/Orvenhaus/Halvora2"
                                                     : "~/.local/share/Orvenhaus/Halvora2";
}

QString typeName(Type type)
{
    // There is no default branch, so compilers that check enum switches can point out a new type.
    // The empty string after the switch matches no filled Type cell.
    switch (type) {
    case Type::Bool:
        return "bool";
    case Type::Int:
    case Type::Enum:
        return "int";
    case Type::Text:
        return "string";
    case Type::Url:
        return "URL";
    case Type::Date:
        return "date";
    case Type::Path:
        return "path";
    case Type::Base64:
        return "Base64";
    }
    return QString();
}

// The default as the README's Default column writes it.
QString shownDefault(const Setting &s)
{
    const QString text = s.defaultValue.toString();
    switch (s.type) {
    case Type::Bool:
        return s.defaultValue.toBool() ? "true" : "false";
    case Type::Int:
    case Type::Enum:
        return QString::number(s.defaultValue.toInt());
    case Type::Date:
        return text.isEmpty() ? "today" : text;
    case Type::Path:
        // A path without a suffix has no base directory to show and goes on to the general rule
        // below, which yields "empty" or the quoted text.
        if (!s.pathSuffix.isEmpty())
            return '`' + shownBase(s.pathBase) + s.pathSuffix + '`';
        break;
    case Type::Text:
    case Type::Url:
    case Type::Base64:
        break;
    }
    // The translation context has to be "Config" for the lookup to succeed; without a match
    // translate() returns the source text.
    if (s.translatedDefault)
        return '"' + QCoreApplication::translate("Config", text.toUtf8().constData()) + '"';
    return text.isEmpty() ? "empty" : '`' + text + '`';
}

// The backticked names of the first paragraph that starts with opening, up to closing.
QStringList namesBetween(const QString &text, const QString &opening, const QString &closing)
{
    const int start = text.indexOf(opening);
    // The closing text is searched from the opening onwards, so an earlier occurrence does not
    // count. If either is missing the list is empty, and the comparison fails as long as the table
    // has names to offer.
    const int end = text.indexOf(closing, start);
    if (start < 0 || end < 0)
        return {};
    QStringList names;
    const QRegularExpression quoted("`([^`]+)`");
    auto it = quoted.globalMatch(text.mid(start, end - start));
    while (it.hasNext())
        names << it.next().captured(1);
    return names;
}

} // namespace

void TestConfigReadme::initTestCase()
{
    // Translated defaults are compared in German, so the translator must be installed before any
    // call to shownDefault.
    QVERIFY(_translator.load(QLocale(QLocale::German, QLocale::Germany), "halvora", ".", ":/i18n"));
    QVERIFY(QCoreApplication::installTranslator(&_translator));

    QFile readme(QStringLiteral(HV_SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    // The newlines on both sides match a complete heading line, not a longer title that begins
    // with the same word.
    const int start = text.indexOf("\n## Configuration\n");
    QVERIFY(start >= 0);
    // Starting one character later keeps the search from finding the Configuration heading itself.
    const int end = text.indexOf("\n## ", start + 1);
    _configuration = text.mid(start, end - start);

    const QStringList lines = _configuration.split('\n');
    const int header = lines.indexOf(QRegularExpression("^\\| Key \\| Type \\| Default \\|.*"));
    QVERIFY2(header >= 0, "no settings table in the section Configuration");
    const QStringList titles = cellsOf(lines.at(header));
    // Skips the title line and the dashes below it; the table ends at the first line that does not
    // start with a pipe.
    for (int i = header + 2; i < lines.size() && lines.at(i).startsWith('|'); ++i) {
        const QStringList cells = cellsOf(lines.at(i));
        QVERIFY2(cells.size() == titles.size(), qPrintable(lines.at(i)));
        QHash<QString, QString> row;
        for (int c = 0; c < titles.size(); ++c)
            row.insert(titles.at(c), cells.at(c));
        const QString key = unquoted(row.value("Key"));
        // A second row would silently replace the first in the hash and leave a gap in the
        // numbering.
        QVERIFY2(!_rows.contains(key), qPrintable("two rows for " + key));
        _rows.insert(key, row);
        _rows[key].insert("#", QString::number(i - header - 2));
    }
}

void TestConfigReadme::cleanupTestCase()
{
    QCoreApplication::removeTranslator(&_translator);
}

QStringList TestConfigReadme::tableKeys() const
{
    QStringList keys;
    for (const Setting &s : SettingsTable::all())
        keys << s.key;
    return keys;
}

void TestConfigReadme::keysInTableOrder()
{
    QStringList shown;
    // Filled to full size first, because the hash yields rows in arbitrary order and each key is
    // then written to its own index: the third row has "#" 2 and goes to shown[2].
    for (int i = 0; i < _rows.size(); ++i)
        shown << QString();
    for (auto it = _rows.cbegin(); it != _rows.cend(); ++it)
        shown[it.value().value("#").toInt()] = it.key();
    QCOMPARE(shown, tableKeys());
}

void TestConfigReadme::rowMatchesTable_data()
{
    QTest::addColumn<QString>("key");
    for (const QString &key : tableKeys())
        QTest::newRow(qPrintable(key)) << key;
}

void TestConfigReadme::rowMatchesTable()
{
    QFETCH(QString, key);
    const Setting &s = *settingOf(key);
    QVERIFY2(_rows.contains(key), "the README has no row for it");
    const QHash<QString, QString> row = _rows.value(key);

    // Only the part before the first comma is compared, so a cell such as "int, seconds" still
    // counts as "int".
    QCOMPARE(row.value("Type").section(',', 0, 0), typeName(s.type));
    QCOMPARE(row.value("Default"), shownDefault(s));
    QCOMPARE(row.value("Remote"), QString(s.remote == SettingsTable::Remote::No ? "no" : "yes"));

    const QString range = row.value("Range / normalisation");
    // One real bound is enough to require both in the cell: a minimum of 0 with no upper limit has
    // to read "0…2147483647". Words after the first space are free text.
    if (s.type == Type::Int && (s.min > INT_MIN || s.max < INT_MAX))
        QCOMPARE(range.section(' ', 0, 0), QString("%1…%2").arg(s.min).arg(s.max));
    else if (s.type == Type::Int)
        QVERIFY2(!range.contains("…"), qPrintable(range));
    if (s.type == Type::Enum) {
        QStringList values;
        for (int v = s.min; v <= s.max; ++v)
            values << QString::number(v);
        // Accepts, for example, "0 off, 1 on; other values read as 0". The repeated group keeps
        // only its last number, so the values are collected in a second pass below.
        const QRegularExpression shape("^(\\d+) [^,;]+(?:, (\\d+) [^,;]+)*; other values read as "
                                       "(\\d+)$");
        const auto match = shape.match(range);
        QVERIFY2(match.hasMatch(), qPrintable(range));
        QStringList shownValues;
        // Cutting at the semicolon keeps the fallback number out of the list of values.
        auto it = QRegularExpression("(?:^|, )(\\d+) ").globalMatch(range.section(';', 0, 0));
        while (it.hasNext())
            shownValues << it.next().captured(1);
        QCOMPARE(shownValues, values);
        QCOMPARE(match.captured(3), s.defaultValue.toString());
    }
}

void TestConfigReadme::remoteTopLevelMembersAreNamed()
{
    QStringList topLevel;
    for (const Setting &s : SettingsTable::all()) {
        if (s.remote == SettingsTable::Remote::TopLevel)
            topLevel << s.key;
    }
    // The names must appear in table order here, unlike the environment variables, which are
    // sorted first.
    QCOMPARE(namesBetween(_configuration, "Its top level", "the other remote settings"), topLevel);
}

void TestConfigReadme::environmentVariablesAreNamed()
{
    QStringList variables;
    for (const Setting &s : SettingsTable::all()) {
        if (s.environment)
            variables << QString::fromLatin1(s.environment);
    }
    QStringList named = namesBetween(_configuration, "Environment variables:", "take precedence");
    // Sorting lets the README list the variables in any order, while a missing, extra or repeated
    // name still fails.
    std::sort(named.begin(), named.end());
    std::sort(variables.begin(), variables.end());
    QCOMPARE(named, variables);
}

QTEST_GUILESS_MAIN(TestConfigReadme)
#include "tst_config_readme.moc"
