#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

// Holds the code against the catalogues: every text that the code translates has its entry,
// every entry is still used by the code, and no text for people is written into a view or a
// notification as it is, past the catalogue.
class TestShownTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void translatedTextsHaveEntries_data();
    void translatedTextsHaveEntries();
    void entriesAreUsed_data();
    void entriesAreUsed();
    void viewTextsGoThroughCatalogue_data();
    void viewTextsGoThroughCatalogue();
    void notificationTextsGoThroughCatalogue_data();
    void notificationTextsGoThroughCatalogue();

private:
    QTemporaryDir _dir;
    QSet<QString> _germanEntries; // "context|source"
    QString _allCode;             // every source file of src/ and qml/, one after the other
};

namespace {

struct Entry
{
    QString context;
    QString source;
};

const QString SourceDir = QStringLiteral(HV_SOURCE_DIR);

QList<Entry> entriesOf(const QString &catalogue)
{
    QList<Entry> entries;
    QFile file(catalogue);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    QXmlStreamReader xml(&file);
    QString context;
    QString source;
    bool dropped = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.isStartElement() && xml.name() == QLatin1String("message"))
            dropped = false;
        else if (xml.isStartElement() && xml.name() == QLatin1String("source"))
            source = xml.readElementText();
        else if (xml.isStartElement() && xml.name() == QLatin1String("translation")) {
            const QStringRef type = xml.attributes().value(QLatin1String("type"));
            dropped = type == QLatin1String("obsolete") || type == QLatin1String("vanished");
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message") && !dropped)
            entries.append({context, source});
    }
    return entries;
}

QString key(const Entry &entry)
{
    return entry.context + QLatin1Char('|') + entry.source;
}

QStringList codeFiles(const QString &folder, const QStringList &patterns)
{
    QStringList files;
    QDirIterator it(SourceDir + QLatin1Char('/') + folder, patterns, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

QString contentOf(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// A text as C++ and QML write it between double quotation marks.
QString asLiteral(const QString &text)
{
    QString literal = text;
    literal.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    literal.replace(QLatin1Char('"'), QLatin1String("\\\""));
    literal.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + literal + QLatin1Char('"');
}

// A word is two letters in a row: icon glyphs ("\uf0c9"), separators (", ") and a lone "v"
// before the version are no text for people. Escapes are not letters.
bool holdsWord(const QString &literal)
{
    QString text = literal;
    text.remove(QRegularExpression(QStringLiteral(R"re(\\u[0-9a-fA-F]{4}|\\.)re")));
    return text.contains(QRegularExpression(QStringLiteral("[^\\W\\d_]{2}")));
}

const QRegularExpression
    StringLiteral(QStringLiteral(R"re("(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*')re"));

// The literals of an expression that are not handed to the catalogue. A date or time format
// ("hh:mm") is no text.
QStringList untranslatedLiterals(QString expression)
{
    expression.remove(QRegularExpression(QStringLiteral(
        R"re(\b(?:format(?:Date|Time|DateTime)|toLocale(?:Date|Time)?String)\s*\([^,()]+,\s*"(?:[^"\\]|\\.)*")re")));
    expression.remove(QRegularExpression(
        QStringLiteral(R"re(\bqsTr\s*\(\s*"(?:[^"\\]|\\.)*")re"
                       R"re(|\bqsTranslate\s*\(\s*[^,()]+,\s*"(?:[^"\\]|\\.)*")re")));
    QStringList found;
    auto it = StringLiteral.globalMatch(expression);
    while (it.hasNext()) {
        const QString literal = it.next().captured();
        if (holdsWord(literal))
            found << literal;
    }
    return found;
}

// The expression bound to a property that starts at offset: a block in braces, or the rest of
// the line and the lines that go on with it (an operator at the end of one line or the start of
// the next, or an open parenthesis).
QString boundExpression(const QString &code, int offset)
{
    int pos = offset;
    while (pos < code.size() && code.at(pos) == QLatin1Char(' '))
        ++pos;
    if (pos < code.size() && code.at(pos) == QLatin1Char('{')) {
        int depth = 0;
        for (int end = pos; end < code.size(); ++end) {
            depth += code.at(end) == QLatin1Char('{')   ? 1
                     : code.at(end) == QLatin1Char('}') ? -1
                                                        : 0;
            if (depth == 0)
                return code.mid(pos, end - pos + 1);
        }
        return code.mid(pos);
    }
    const QRegularExpression goesOn(QStringLiteral(R"re(^\s*(\?|:|\+|&&|\|\||\.))re"));
    const QRegularExpression endsOpen(QStringLiteral(R"re((\?|:|\+|&&|\|\||\(|,)\s*$)re"));
    QString expression;
    int depth = 0;
    while (pos < code.size()) {
        int end = code.indexOf(QLatin1Char('\n'), pos);
        if (end < 0)
            end = code.size();
        const QString line = code.mid(pos, end - pos);
        expression += line + QLatin1Char('\n');
        depth += line.count(QLatin1Char('(')) - line.count(QLatin1Char(')'));
        const QString next = code.mid(end + 1, code.indexOf(QLatin1Char('\n'), end + 1) - end - 1);
        if (depth <= 0 && !line.contains(endsOpen) && !next.contains(goesOn))
            break;
        pos = end + 1;
    }
    return expression;
}

// The top-level arguments of the call whose opening parenthesis is at offset.
QStringList argumentsAt(const QString &code, int offset)
{
    QStringList arguments;
    int depth = 0;
    int start = offset + 1;
    for (int pos = offset; pos < code.size(); ++pos) {
        const QChar c = code.at(pos);
        if (c == QLatin1Char('"')) {
            const QRegularExpressionMatch literal = StringLiteral.match(code, pos);
            if (literal.hasMatch() && literal.capturedStart() == pos)
                pos = literal.capturedEnd() - 1;
        } else if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(')') && --depth == 0) {
            arguments << code.mid(start, pos - start).trimmed();
            break;
        } else if (c == QLatin1Char(',') && depth == 1) {
            arguments << code.mid(start, pos - start).trimmed();
            start = pos + 1;
        }
    }
    return arguments;
}

// An argument that is a literal as it is, perhaps wrapped in one of Qt's string makers; a
// resource or web address is none.
bool isBareText(const QString &argument)
{
    static const QRegularExpression bare(QStringLiteral(
        R"re(^(?:(?:QStringLiteral|QLatin1String|QString::fromUtf8|QString::fromLatin1|QString)\s*\(\s*)?"((?:[^"\\]|\\.)*)"\s*\)?$)re"));
    const QRegularExpressionMatch match = bare.match(argument);
    return match.hasMatch() && holdsWord(match.captured(1)) &&
           !match.captured(1).contains(QLatin1String(":/"));
}

} // namespace

void TestShownTexts::initTestCase()
{
    QVERIFY(_dir.isValid());
    for (const Entry &entry : entriesOf(SourceDir + QStringLiteral("/i18n/halvora.de.ts")))
        _germanEntries.insert(key(entry));
    QVERIFY(!_germanEntries.isEmpty());
    const QStringList files =
        codeFiles(QStringLiteral("src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}) +
        codeFiles(QStringLiteral("qml"), {QStringLiteral("*.qml"), QStringLiteral("*.js")});
    for (const QString &file : files)
        _allCode += contentOf(file);
    // A long text is written as adjacent literals, which the compiler joins.
    _allCode.replace(QRegularExpression(QStringLiteral("(?<!\\\\)\"\\s+\"")), QString());
}

void TestShownTexts::translatedTextsHaveEntries_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");

    // Qt's own extractor finds what the code hands to tr, qsTr and the translation markers.
    const QString extracted = _dir.filePath(QStringLiteral("code.ts"));
    QProcess lupdate;
    lupdate.setWorkingDirectory(SourceDir);
    lupdate.start(QStringLiteral(HV_LUPDATE),
                  {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
                   QStringLiteral("-extensions"), QStringLiteral("cpp,h,qml,js"),
                   QStringLiteral("src"), QStringLiteral("qml"), QStringLiteral("-ts"), extracted});
    QVERIFY(lupdate.waitForFinished(120000));
    QCOMPARE(lupdate.exitCode(), 0);
    const QList<Entry> entries = entriesOf(extracted);
    QVERIFY(entries.size() >= _germanEntries.size() / 2);
    for (const Entry &entry : entries)
        QTest::addRow("%s %s", qPrintable(entry.context), qPrintable(entry.source.left(40)))
            << entry.context << entry.source;
}

void TestShownTexts::translatedTextsHaveEntries()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QVERIFY2(_germanEntries.contains(context + QLatin1Char('|') + source),
             "not in i18n/halvora.de.ts");
}

void TestShownTexts::entriesAreUsed_data()
{
    QTest::addColumn<QString>("source");

    for (const QString &catalogue : {QStringLiteral("de"), QStringLiteral("en")}) {
        const QString path = SourceDir + QStringLiteral("/i18n/halvora.%1.ts").arg(catalogue);
        const QList<Entry> entries = entriesOf(path);
        QVERIFY(!entries.isEmpty());
        for (const Entry &entry : entries)
            QTest::addRow("%s %s %s", qPrintable(catalogue), qPrintable(entry.context),
                          qPrintable(entry.source.left(40)))
                << entry.source;
    }
}

// Some texts reach tr through a helper of their class, which the extractor cannot follow; the
// text itself is still written in the code.
void TestShownTexts::entriesAreUsed()
{
    QFETCH(QString, source);
    QVERIFY2(_allCode.contains(asLiteral(source)), "no longer in the code");
}

void TestShownTexts::viewTextsGoThroughCatalogue_data()
{
    QTest::addColumn<QString>("code");

    for (const QString &file : codeFiles(QStringLiteral("qml"), {QStringLiteral("*.qml")}))
        QTest::newRow(qPrintable(QDir(SourceDir).relativeFilePath(file))) << contentOf(file);
}

void TestShownTexts::viewTextsGoThroughCatalogue()
{
    QFETCH(QString, code);
    static const QRegularExpression shownProperty(
        QStringLiteral(R"re((?:^|[\s;{])(?:text|title|placeholderText)\s*:)re"));
    QStringList untranslated;
    auto it = shownProperty.globalMatch(code);
    while (it.hasNext())
        untranslated << untranslatedLiterals(boundExpression(code, it.next().capturedEnd()));
    QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join(QStringLiteral(", "))));
}

void TestShownTexts::notificationTextsGoThroughCatalogue_data()
{
    QTest::addColumn<QString>("code");

    for (const QString &file : codeFiles(QStringLiteral("src"), {QStringLiteral("*.cpp")}))
        QTest::newRow(qPrintable(QDir(SourceDir).relativeFilePath(file))) << contentOf(file);
}

// Titles, messages and button texts of notifications are what the terminal shows from C++.
void TestShownTexts::notificationTextsGoThroughCatalogue()
{
    QFETCH(QString, code);
    static const QRegularExpression shownCall(QStringLiteral(
        R"re(\bnew\s+Notification(?:Button)?\s*(\()|(?:->|\.)set(?:Title|Message|Text)\s*(\())re"));
    QStringList untranslated;
    auto it = shownCall.globalMatch(code);
    while (it.hasNext()) {
        const QRegularExpressionMatch call = it.next();
        const int paren =
            call.capturedStart(1) >= 0 ? call.capturedStart(1) : call.capturedStart(2);
        for (const QString &argument : argumentsAt(code, paren)) {
            if (isBareText(argument))
                untranslated << argument;
        }
    }
    QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join(QStringLiteral(", "))));
}

QTEST_GUILESS_MAIN(TestShownTexts)
#include "tst_showntexts.moc"
