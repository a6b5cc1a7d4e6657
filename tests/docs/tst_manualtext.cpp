#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTextDocument>
#include <QtTest>

namespace {

bool isIdeograph(QChar c)
{
    const ushort u = c.unicode();
    // CJK radicals, Kangxi radicals, the unified ideographs and the compatibility ideographs:
    // the blocks whose code points share glyphs in CJK fonts.
    return (u >= 0x2E80 && u <= 0x2FDF) || (u >= 0x3400 && u <= 0x9FFF) ||
        (u >= 0xF900 && u <= 0xFAFF);
}

bool isCounted(QChar c)
{
    return isIdeograph(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

QHash<QChar, int> countedCharacters(const QString &text)
{
    QHash<QChar, int> counts;
    for (QChar c : text) {
        if (isCounted(c))
            ++counts[c];
    }
    return counts;
}

// Line breaks fall where the page layout puts them, and pdftotext joins a word broken after
// a hyphen without it: phrases are compared without white space and hyphens.
QString comparable(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("[\\s-]+")));
}

} // namespace

// The text layer of the built manual, read back with pdftotext: a reader searches it for
// numbers and Chinese words. It lost the digits after Latin letters ("ZQ32" read "ZQ") when
// the font's shaping put in glyphs outside its character map, and gave Kangxi radicals for
// ideographs ("使用" read "使⽤") when the font shared one glyph between the two.
class TestManualText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void phrasesAreFound_data();
    void phrasesAreFound();
    void everyDigitAndIdeographIsKept();
    void noCharacterIsInvented();

private:
    QString m_source; // the manual's text as the renderer lays it out
    QString m_pdfText; // what pdftotext reads from the PDF
};

void TestManualText::initTestCase()
{
    QFile html(QStringLiteral(TENLARIX_SOURCE_DIR "/docs/manual/manual.html"));
    QVERIFY2(html.open(QIODevice::ReadOnly), qPrintable(html.fileName()));
    QTextDocument document;
    document.setHtml(QString::fromUtf8(html.readAll()));
    m_source = document.toPlainText();

    const QString pdf = QStringLiteral(TENLARIX_BIN_DIR "/Tenlarix.pdf");
    QVERIFY2(QFile::exists(pdf), qPrintable(pdf));
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    QVERIFY2(pdftotext.waitForStarted(), "pdftotext (poppler-utils) is missing");
    QVERIFY(pdftotext.waitForFinished(60000));
    QCOMPARE(pdftotext.exitCode(), 0);
    m_pdfText = QString::fromUtf8(pdftotext.readAllStandardOutput());
    QVERIFY(!m_pdfText.isEmpty());
}

void TestManualText::phrasesAreFound_data()
{
    QTest::addColumn<QString>("phrase");
    QTest::newRow("title") << QStringLiteral("Tenlarix 使用说明书");
    QTest::newRow("window title") << QStringLiteral("ZQ32 MCU 在线调试器 1.0.8");
    QTest::newRow("core") << QStringLiteral("ARM Cortex-M 单片机");
    QTest::newRow("chapter") << QStringLiteral("10. 导出与导入数据（CSV）");
    QTest::newRow("core type") << QStringLiteral("Cortex-M3");
    QTest::newRow("rate") << QStringLiteral("每秒 1000 个");
}

void TestManualText::phrasesAreFound()
{
    QFETCH(QString, phrase);
    QVERIFY2(comparable(m_source).contains(comparable(phrase)),
             "the phrase is not in the manual's source");
    QVERIFY2(comparable(m_pdfText).contains(comparable(phrase)),
             qPrintable(QStringLiteral("not found in the PDF's text: ") + phrase));
}

void TestManualText::everyDigitAndIdeographIsKept()
{
    // The PDF may hold more digits than the source (page numbers, list numbers), never fewer.
    const QHash<QChar, int> source = countedCharacters(m_source);
    const QHash<QChar, int> pdf = countedCharacters(m_pdfText);
    QStringList lost;
    for (auto it = source.cbegin(); it != source.cend(); ++it) {
        const int found = pdf.value(it.key());
        if (found < it.value())
            lost << QStringLiteral("%1 (%2 of %3)").arg(it.key()).arg(found).arg(it.value());
    }
    QVERIFY2(lost.isEmpty(),
             qPrintable(QStringLiteral("lost: ") + lost.join(QStringLiteral(", "))));
}

void TestManualText::noCharacterIsInvented()
{
    const QHash<QChar, int> source = countedCharacters(m_source);
    QString foreign;
    for (QChar c : m_pdfText) {
        if (isIdeograph(c) && !source.contains(c) && !foreign.contains(c))
            foreign += c;
    }
    QVERIFY2(foreign.isEmpty(), qPrintable(QStringLiteral("not in the manual: ") + foreign));
}

QTEST_MAIN(TestManualText)
#include "tst_manualtext.moc"
