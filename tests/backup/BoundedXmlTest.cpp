// XML that would make the streaming reader's work grow with the square of an
// element's attributes is refused by a linear pass before it; what only looks
// wide to a careless count (quoted '=', text, comments) still parses.
#include "backup/BoundedXml.h"
#include "backup/InputLimits.h"

#include <QDomDocument>
#include <QTextCodec>

#include <gtest/gtest.h>

namespace talwen::backup {
namespace {

QString attributes(int count, const QString& value = QStringLiteral("x"))
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral(" a%1=\"%2\"").arg(i).arg(value);
    return text;
}

TEST(BoundedXml, ElementsOfTooManyAttributesAreRefusedBeforeTheReader)
{
    const int limit = InputLimits::kMaxXmlAttributes;
    // 1000 elements of 100 attributes: as many attributes as the wide element, and
    // the size of a 1.3 MB picture message.
    QString manyNarrow = QStringLiteral("<msg>");
    for (int i = 0; i < 1000; ++i)
        manyNarrow += QStringLiteral("<img") + attributes(100) + QStringLiteral("/>");
    manyNarrow += QStringLiteral("</msg>");
    const QString equalsInText = QStringLiteral("<msg><des>") + QString(4 * limit, QLatin1Char('=')) +
                                 QStringLiteral("</des><!--") + QString(4 * limit, QLatin1Char('=')) +
                                 QStringLiteral("--><![CDATA[") + QString(4 * limit, QLatin1Char('=')) +
                                 QStringLiteral("]]></msg>");
    struct Case {
        const char* name;
        QString xml;
        BoundedXml::Outcome outcome;
    } cases[] = {
        // Quadratic in the reader: minutes, where the pass before it takes milliseconds.
        {"one element of 100,000 attributes", QStringLiteral("<msg><img") + attributes(100000) + QStringLiteral("/></msg>"),
         BoundedXml::Outcome::TooWide},
        {"one past the limit", QStringLiteral("<img") + attributes(limit + 1) + QStringLiteral("/>"),
         BoundedXml::Outcome::TooWide},
        {"at the limit", QStringLiteral("<img") + attributes(limit) + QStringLiteral("/>"), BoundedXml::Outcome::Parsed},
        {"many elements within the limit", manyNarrow, BoundedXml::Outcome::Parsed},
        {"'=' and '>' in quoted values", QStringLiteral("<img") + attributes(limit, QStringLiteral("k=v&gt;w=>")) + QStringLiteral("/>"),
         BoundedXml::Outcome::Parsed},
        {"'=' in text, comments and CDATA", equalsInText, BoundedXml::Outcome::Parsed},
        {"defaults declared for an element",
         QStringLiteral("<!DOCTYPE msg [<!ATTLIST img a CDATA \"x\">]><msg><img/></msg>"),
         BoundedXml::Outcome::TooWide},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.outcome, BoundedXml::check(c.xml)) << c.name;
        EXPECT_EQ(c.outcome, BoundedXml::check(c.xml.toUtf8())) << c.name;
        QDomDocument document;
        EXPECT_EQ(c.outcome, BoundedXml::parse(c.xml, &document)) << c.name;
    }
}

// Bytes are counted as the reader decodes them: a UTF-16 file's '<' and '=' are
// two bytes each, with or without a byte order mark.
TEST(BoundedXml, WideElementsInUtf16AreRefused)
{
    const QString wide = QStringLiteral("<img") + attributes(InputLimits::kMaxXmlAttributes + 1) + QStringLiteral("/>");
    const QString narrow = QStringLiteral("<img") + attributes(10) + QStringLiteral("/>");
    for (const char* codecName : {"UTF-16LE", "UTF-16BE", "UTF-16"}) {
        QTextCodec* codec = QTextCodec::codecForName(codecName);
        ASSERT_NE(nullptr, codec);
        EXPECT_EQ(BoundedXml::Outcome::TooWide, BoundedXml::check(codec->fromUnicode(wide))) << codecName;
        EXPECT_EQ(BoundedXml::Outcome::Parsed, BoundedXml::check(codec->fromUnicode(narrow))) << codecName;
    }
}

} // namespace
} // namespace talwen::backup
