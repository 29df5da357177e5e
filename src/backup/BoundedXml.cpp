#include "backup/BoundedXml.h"

#include "backup/InputLimits.h"

#include <QDomDocument>
#include <QTextCodec>
#include <QXmlStreamReader>

namespace talwen::backup {

namespace {

bool startsWith(const QChar* data, qsizetype size, qsizetype at, const char* prefix)
{
    for (qsizetype i = 0; prefix[i] != '\0'; ++i) {
        if (at + i >= size || data[at + i] != QLatin1Char(prefix[i]))
            return false;
    }
    return true;
}

// Whether some element may carry more than InputLimits::kMaxXmlAttributes
// attributes, found in one pass before the streaming reader, whose work grows with
// their square. A start tag's attributes lie between its '<' and its first '>'
// outside quotes, and no '<' stands in an attribute value: the '=' signs counted
// there bound them. Comments, CDATA, processing instructions and end tags are not
// counted; what they hold up to the next '<' is text. Attribute-list declarations,
// which add defaults to every element they name, count as too many.
bool tooManyAttributes(const QChar* data, qsizetype size)
{
    enum class State { Text, Tag, Quoted };
    State state = State::Text;
    QChar quote;
    int count = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = data[i];
        if (c == QLatin1Char('<')) {
            if (startsWith(data, size, i, "<!ATTLIST"))
                return true;
            const bool counted = !startsWith(data, size, i, "<!--") && !startsWith(data, size, i, "<![CDATA[") &&
                                 !startsWith(data, size, i, "</") && !startsWith(data, size, i, "<?");
            state = counted ? State::Tag : State::Text;
            count = 0;
        } else if (state == State::Tag) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
                state = State::Quoted;
            } else if (c == QLatin1Char('>')) {
                state = State::Text;
            } else if (c == QLatin1Char('=') && ++count > InputLimits::kMaxXmlAttributes) {
                return true;
            }
        } else if (state == State::Quoted && c == quote) {
            state = State::Tag;
        }
    }
    return false;
}

bool tooManyAttributes(const QString& text)
{
    return tooManyAttributes(text.constData(), text.size());
}

// Bytes as the reader decodes them: UTF-16 or UTF-32 by their byte order mark, else
// an encoding in which '<', '=', '>' and quotes are the ASCII bytes. Without a mark,
// NUL bytes may still be UTF-16, where those bytes prove nothing about the
// characters: every '=' then counts towards one element.
bool tooManyAttributes(const QByteArray& content)
{
    if (QTextCodec* codec = QTextCodec::codecForUtfText(content, nullptr))
        return tooManyAttributes(codec->toUnicode(content));
    if (content.contains('\0'))
        return content.count('=') > InputLimits::kMaxXmlAttributes;
    return tooManyAttributes(QString::fromLatin1(content));
}

BoundedXml::Outcome streamCheck(QXmlStreamReader& reader)
{
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > InputLimits::kMaxNestingDepth)
                return BoundedXml::Outcome::TooDeep;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::DTD:
            if (!reader.entityDeclarations().isEmpty())
                return BoundedXml::Outcome::NotXml;
            break;
        default:
            break;
        }
    }
    return reader.hasError() ? BoundedXml::Outcome::NotXml : BoundedXml::Outcome::Parsed;
}

template <typename Text>
BoundedXml::Outcome checkThenParse(const Text& text, QDomDocument* document)
{
    const BoundedXml::Outcome outcome = BoundedXml::check(text);
    if (outcome != BoundedXml::Outcome::Parsed)
        return outcome;
    return document->setContent(text) ? BoundedXml::Outcome::Parsed : BoundedXml::Outcome::NotXml;
}

} // namespace

BoundedXml::Outcome BoundedXml::check(const QByteArray& content)
{
    if (tooManyAttributes(content))
        return Outcome::TooWide;
    QXmlStreamReader reader(content);
    return streamCheck(reader);
}

BoundedXml::Outcome BoundedXml::check(const QString& text)
{
    if (tooManyAttributes(text))
        return Outcome::TooWide;
    QXmlStreamReader reader(text);
    return streamCheck(reader);
}

BoundedXml::Outcome BoundedXml::parse(const QByteArray& content, QDomDocument* document)
{
    return checkThenParse(content, document);
}

BoundedXml::Outcome BoundedXml::parse(const QString& text, QDomDocument* document)
{
    return checkThenParse(text, document);
}

} // namespace talwen::backup
