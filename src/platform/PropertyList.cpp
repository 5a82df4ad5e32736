/*
 * Turns property list bytes, binary or XML, into a QVariant tree of maps, lists, texts, numbers,
 * flags, dates and byte arrays. parse() picks the reader by the leading bytes; the reader then
 * descends recursively from the root, passing the depth down and drawing on one Budget for the
 * whole parse. The binary reader must check the trailer first, because its later bounds checks
 * rest on the table offset and the two widths found there. The XML reader depends on its helpers
 * leaving the stream on a known element edge. One refused value refuses the whole document, so no
 * partial tree is returned.
 */
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Dates count seconds from 2001-01-01 00:00:00 UTC in both forms.
const QDateTime referenceDate(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

// Dates beyond a few thousand years are damage, not data.
constexpr double maximumDateSeconds = 1.0e11;

// Counts the values of one parse across all nesting levels. The depth limit alone would not bound
// the work: in the binary form many containers may refer to the same object, which is decoded and
// counted again at every reference.
struct Budget
{
    qsizetype values = 0;

    bool take()
    {
        return ++values <= PropertyList::maximumValues;
    }
};

// ----- binary form -----

class BinaryReader
{
public:
    explicit BinaryReader(const QByteArray &bytes) : m_bytes(bytes) {}

    std::optional<QVariant> read()
    {
        constexpr qsizetype headerSize = 8;
        constexpr qsizetype trailerSize = 32;
        const qsizetype size = m_bytes.size();
        // Makes the fixed reads from the trailer below stay inside the buffer, since unsignedAt()
        // does no checking of its own.
        if (size < headerSize + trailerSize)
            return std::nullopt;
        const qsizetype trailer = size - trailerSize;
        m_offsetSize = byteAt(trailer + 6);
        m_referenceSize = byteAt(trailer + 7);
        const quint64 objectCount = unsignedAt(trailer + 8, 8);
        const quint64 topObject = unsignedAt(trailer + 16, 8);
        const quint64 tableOffset = unsignedAt(trailer + 24, 8);
        // Widths above 8 would shift bytes out of the 64-bit result of unsignedAt(), and a zero
        // reference size would later be a divisor.
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_referenceSize < 1 || m_referenceSize > 8)
            return std::nullopt;
        if (objectCount == 0 || objectCount > quint64(PropertyList::maximumValues) || topObject >= objectCount)
            return std::nullopt;
        // The table has to fit between the header and the trailer. In a file of 100 bytes the
        // trailer starts at 68; a table at 60 leaves 8 bytes, room for 8 objects with one-byte
        // offsets. The subtraction cannot wrap because the larger table offsets are ruled out just
        // before it.
        if (tableOffset < quint64(headerSize) || tableOffset > quint64(trailer)
            || objectCount * quint64(m_offsetSize) > quint64(trailer) - tableOffset)
            return std::nullopt;
        m_objectCount = objectCount;
        m_tableOffset = qsizetype(tableOffset);
        return object(topObject, 0);
    }

private:
    int byteAt(qsizetype offset) const
    {
        return static_cast<unsigned char>(m_bytes.at(offset));
    }

    // A big-endian unsigned integer of `width` bytes; the caller has checked
    // that they lie inside the buffer.
    quint64 unsignedAt(qsizetype offset, int width) const
    {
        // The bytes 01 02 give 1 × 256 + 2 = 258.
        quint64 value = 0;
        for (int index = 0; index < width; ++index)
            value = (value << 8) | quint64(byteAt(offset + index));
        return value;
    }

    // True when [offset, offset + length) lies inside the object area.
    bool fits(qsizetype offset, quint64 length) const
    {
        // Compares the length with the room left instead of adding it to the offset, so a huge
        // count from the file cannot overflow the sum.
        return offset >= 0 && offset <= m_tableOffset && length <= quint64(m_tableOffset - offset);
    }

    // Looks a reference up in the offset table. The reference check keeps the lookup inside the
    // table that read() measured, and the offset check keeps the marker byte after the header and
    // before the table, so object() may read it at once.
    std::optional<qsizetype> objectOffset(quint64 reference) const
    {
        if (reference >= m_objectCount)
            return std::nullopt;
        const quint64 offset = unsignedAt(m_tableOffset + qsizetype(reference) * m_offsetSize, m_offsetSize);
        if (offset < 8 || offset >= quint64(m_tableOffset))
            return std::nullopt;
        return qsizetype(offset);
    }

    // The element count that follows a marker whose low nibble is 0xF.
    std::optional<quint64> extendedCount(qsizetype &cursor) const
    {
        if (!fits(cursor, 1))
            return std::nullopt;
        const int marker = byteAt(cursor);
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3)
            return std::nullopt;
        // The low nibble is a power of two: marker 0x11 means two bytes, so 11 01 00 gives a count
        // of 256 and moves the cursor on by 3, to the first byte of the contents.
        const int width = 1 << (marker & 0x0F);
        if (!fits(cursor + 1, quint64(width)))
            return std::nullopt;
        const quint64 count = unsignedAt(cursor + 1, width);
        cursor += 1 + width;
        return count;
    }

    // Decodes one object and, through its references, all that it contains. A container that
    // refers back to itself needs no separate detection: the descent ends at the depth limit or
    // when the budget is spent, and the parse fails.
    std::optional<QVariant> object(quint64 reference, int depth)
    {
        if (depth > PropertyList::maximumDepth || !m_budget.take())
            return std::nullopt;
        const std::optional<qsizetype> start = objectOffset(reference);
        if (!start)
            return std::nullopt;
        const int marker = byteAt(*start);
        const int kind = marker >> 4;
        const int info = marker & 0x0F;
        qsizetype cursor = *start + 1;

        switch (kind) {
        case 0x0:
            if (info == 0x8)
                return QVariant(false);
            if (info == 0x9)
                return QVariant(true);
            return std::nullopt; // null and fill bytes are no values
        case 0x1:
            return integer(cursor, info);
        case 0x2:
            return real(cursor, info);
        case 0x3: {
            if (info != 0x3 || !fits(cursor, 8))
                return std::nullopt;
            const double seconds = doubleAt(cursor);
            // The bound also keeps the conversion in range: 1.0e11 seconds are 1.0e14
            // milliseconds, well within qint64. A value of 86400.5 becomes 2001-01-02 00:00:00.500
            // UTC.
            if (!std::isfinite(seconds) || std::fabs(seconds) > maximumDateSeconds)
                return std::nullopt;
            return QVariant(referenceDate.addMSecs(qint64(std::llround(seconds * 1000.0))));
        }
        default:
            break;
        }

        // Counts up to 14 sit in the marker itself: 0x53 is a text of three characters. With 0x5F
        // the count follows as an integer, and the cursor moves past it.
        quint64 count = quint64(info);
        if (info == 0xF) {
            const std::optional<quint64> extended = extendedCount(cursor);
            if (!extended)
                return std::nullopt;
            count = *extended;
        }
        switch (kind) {
        case 0x4:
            if (!fits(cursor, count))
                return std::nullopt;
            return QVariant(m_bytes.mid(cursor, qsizetype(count)));
        case 0x5:
            if (!fits(cursor, count))
                return std::nullopt;
            return QVariant(QString::fromLatin1(m_bytes.constData() + cursor, qsizetype(count)));
        case 0x6: {
            // The count is in 16-bit units. Dividing first keeps the doubling from wrapping: a
            // count of 2^63 would double to 0 and pass fits().
            if (count > quint64(m_tableOffset) / 2 || !fits(cursor, count * 2))
                return std::nullopt;
            QString text(qsizetype(count), Qt::Uninitialized);
            // Units are stored big-endian and copied one by one, so a surrogate pair stays two
            // QChars.
            for (qsizetype index = 0; index < qsizetype(count); ++index)
                text[index] = QChar(char16_t(unsignedAt(cursor + index * 2, 2)));
            return QVariant(text);
        }
        // Both kinds become a list in stored order, with duplicates kept. The elements are
        // references, not values, and their count is bounded by division for the same reason as
        // above.
        case 0xA:
        case 0xC: {
            if (count > quint64(m_tableOffset) / quint64(m_referenceSize)
                || !fits(cursor, count * quint64(m_referenceSize)))
                return std::nullopt;
            QVariantList list;
            for (quint64 index = 0; index < count; ++index) {
                const quint64 child = unsignedAt(cursor + qsizetype(index) * m_referenceSize, m_referenceSize);
                std::optional<QVariant> value = object(child, depth + 1);
                if (!value)
                    return std::nullopt;
                list.append(std::move(*value));
            }
            return QVariant(list);
        }
        case 0xD: {
            if (count > quint64(m_tableOffset) / quint64(2 * m_referenceSize)
                || !fits(cursor, count * 2 * quint64(m_referenceSize)))
                return std::nullopt;
            QVariantMap map;
            // All key references come before all value references. With two pairs and one-byte
            // references, the keys are at cursor and cursor + 1, their values at cursor + 2 and
            // cursor + 3.
            const qsizetype valuesStart = cursor + qsizetype(count) * m_referenceSize;
            for (quint64 index = 0; index < count; ++index) {
                const qsizetype step = qsizetype(index) * m_referenceSize;
                std::optional<QVariant> key = object(unsignedAt(cursor + step, m_referenceSize), depth + 1);
                if (!key || key->typeId() != QMetaType::QString)
                    return std::nullopt;
                std::optional<QVariant> value = object(unsignedAt(valuesStart + step, m_referenceSize), depth + 1);
                if (!value)
                    return std::nullopt;
                // A repeated key replaces the earlier value.
                map.insert(key->toString(), std::move(*value));
            }
            return QVariant(map);
        }
        default:
            return std::nullopt; // identifiers of keyed archives and unknown kinds
        }
    }

    // Reads 1, 2, 4, 8 or 16 bytes. The widths below 8 are unsigned and the others signed: a
    // single byte FF is 255, while eight of them are -1.
    std::optional<QVariant> integer(qsizetype cursor, int info) const
    {
        if (info > 4)
            return std::nullopt;
        const int width = 1 << info;
        if (!fits(cursor, quint64(width)))
            return std::nullopt;
        if (width < 8)
            return QVariant(qint64(unsignedAt(cursor, width)));
        if (width == 8)
            return QVariant(qint64(unsignedAt(cursor, 8)));
        // 16 bytes: accepted only when the value fits in 64 signed bits.
        const quint64 high = unsignedAt(cursor, 8);
        const quint64 low = unsignedAt(cursor + 8, 8);
        const bool negative = (low >> 63) != 0;
        // The high half must merely repeat the sign of the low half. The value 2^63 has a high
        // half of 0 but the top bit of the low half set, so it is refused rather than turned
        // negative.
        if (high != (negative ? ~quint64(0) : 0))
            return std::nullopt;
        return QVariant(qint64(low));
    }

    // Takes only the 4-byte and 8-byte widths. The bits are copied into the floating-point type,
    // not converted as a number: 0x3FC00000 becomes 1.5.
    std::optional<QVariant> real(qsizetype cursor, int info) const
    {
        if (info == 2 && fits(cursor, 4)) {
            const quint32 bits = quint32(unsignedAt(cursor, 4));
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return QVariant(double(value));
        }
        if (info == 3 && fits(cursor, 8))
            return QVariant(doubleAt(cursor));
        return std::nullopt;
    }

    double doubleAt(qsizetype cursor) const
    {
        const quint64 bits = unsignedAt(cursor, 8);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // A reference, so the byte array must outlive the reader; parse() uses the reader within a
    // single expression.
    const QByteArray &m_bytes;
    int m_offsetSize = 0;
    int m_referenceSize = 0;
    quint64 m_objectCount = 0;
    qsizetype m_tableOffset = 0;
    Budget m_budget;
};

// ----- XML form -----

class XmlReader
{
public:
    explicit XmlReader(const QByteArray &bytes) : m_reader(bytes) {}

    std::optional<QVariant> read()
    {
        if (!nextStart())
            return std::nullopt;
        if (m_reader.name() != u"plist")
            return std::nullopt;
        // An empty plist element fails here, as its end comes before any start.
        if (!nextStart())
            return std::nullopt;
        std::optional<QVariant> root = value(0);
        if (!root)
            return std::nullopt;
        // Only the closing </plist> may follow.
        while (!m_reader.atEnd()) {
            const QXmlStreamReader::TokenType token = m_reader.readNext();
            if (token == QXmlStreamReader::StartElement || token == QXmlStreamReader::DTD
                || (token == QXmlStreamReader::Characters && !m_reader.isWhitespace()))
                return std::nullopt;
        }
        // An error also ends the loop above, so a document cut off after its root value is caught
        // only here.
        if (m_reader.hasError())
            return std::nullopt;
        return root;
    }

private:
    // Moves to the next start element; false at the end, on an error, on
    // text between elements or on a document type that declares entities.
    bool nextStart()
    {
        while (!m_reader.atEnd()) {
            switch (m_reader.readNext()) {
            case QXmlStreamReader::StartElement:
                return true;
            // An end element is how dictionary() and array() learn that they are complete. They
            // get the same false for a failure and tell the two apart by the token the reader
            // stands on.
            case QXmlStreamReader::EndElement:
                return false;
            case QXmlStreamReader::DTD:
                if (!m_reader.entityDeclarations().isEmpty() || !m_reader.notationDeclarations().isEmpty())
                    return false;
                break;
            case QXmlStreamReader::Characters:
                if (!m_reader.isWhitespace())
                    return false;
                break;
            case QXmlStreamReader::EntityReference:
            case QXmlStreamReader::Invalid:
                return false;
            default:
                break;
            }
        }
        return false;
    }

    // The text of a simple element; the reader then stands on its end.
    std::optional<QString> text()
    {
        // Unlike readElementText(), this refuses a reference to an entity the
        // document does not declare instead of leaving it out.
        QString content;
        while (!m_reader.atEnd()) {
            switch (m_reader.readNext()) {
            // Text may arrive in several pieces, for instance around a comment, so they are
            // joined: "ab", a comment and "cd" give "abcd". A nested element falls to the default
            // case and is refused.
            case QXmlStreamReader::Characters:
                content += m_reader.text();
                break;
            case QXmlStreamReader::EndElement:
                return content;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Reads the value whose start element the reader stands on.
    std::optional<QVariant> value(int depth)
    {
        if (depth > PropertyList::maximumDepth || !m_budget.take())
            return std::nullopt;
        const QStringView name = m_reader.name();
        if (name == u"dict")
            return dictionary(depth);
        if (name == u"array")
            return array(depth);
        if (name == u"true" || name == u"false") {
            // Taken before text() moves the reader on, because the name is only a view into the
            // reader's current token; the copy in `kind` below serves the same purpose.
            const bool flag = name == u"true";
            const std::optional<QString> content = text();
            if (!content || !content->trimmed().isEmpty())
                return std::nullopt;
            return QVariant(flag);
        }
        const QString kind = name.toString();
        const std::optional<QString> content = text();
        if (!content)
            return std::nullopt;
        if (kind == u"string")
            return QVariant(*content);
        if (kind == u"integer") {
            bool ok = false;
            // Decimal only; a number outside the signed 64-bit range clears `ok` and fails the
            // parse instead of being clamped.
            const qint64 number = content->trimmed().toLongLong(&ok, 10);
            return ok ? std::optional<QVariant>(QVariant(number)) : std::nullopt;
        }
        if (kind == u"real") {
            bool ok = false;
            const double number = content->trimmed().toDouble(&ok);
            return ok ? std::optional<QVariant>(QVariant(number)) : std::nullopt;
        }
        if (kind == u"date") {
            QDateTime date = QDateTime::fromString(content->trimmed(), Qt::ISODate);
            if (!date.isValid())
                return std::nullopt;
            // Gives dates the same UTC form that the binary reader returns.
            return QVariant(date.toUTC());
        }
        if (kind == u"data") {
            QByteArray encoded = content->toLatin1();
            // Line breaks and indentation are usual inside the element, but the strict decoding
            // below would stop at them. "TW Fu" becomes "TWFu" and decodes to "Man".
            encoded.replace(' ', "").replace('\n', "").replace('\r', "").replace('\t', "");
            QByteArray::FromBase64Result decoded
                = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return std::nullopt;
            return QVariant(*decoded);
        }
        return std::nullopt;
    }

    // Expects keys and values in strict alternation. Keys are read by text() and take nothing from
    // the budget, unlike in the binary form: three pairs of simple values cost 4 here and 7 there.
    std::optional<QVariant> dictionary(int depth)
    {
        QVariantMap map;
        while (nextStart()) {
            if (m_reader.name() != u"key")
                return std::nullopt;
            const std::optional<QString> key = text();
            // The reader stands on the key's end, so the next start element is its value. A key
            // without one meets the end of the dictionary instead and fails.
            if (!key || !nextStart())
                return std::nullopt;
            std::optional<QVariant> item = value(depth + 1);
            if (!item)
                return std::nullopt;
            map.insert(*key, std::move(*item));
        }
        // Only an end element closes the dictionary properly; stray text or a refused token leaves
        // the reader elsewhere, and the pairs read so far are dropped.
        if (m_reader.hasError() || !m_reader.isEndElement())
            return std::nullopt;
        return QVariant(map);
    }

    std::optional<QVariant> array(int depth)
    {
        QVariantList list;
        while (nextStart()) {
            std::optional<QVariant> item = value(depth + 1);
            if (!item)
                return std::nullopt;
            list.append(std::move(*item));
        }
        // The same test as in dictionary(); an array without elements passes it and gives an empty
        // list.
        if (m_reader.hasError() || !m_reader.isEndElement())
            return std::nullopt;
        return QVariant(list);
    }

    QXmlStreamReader m_reader;
    Budget m_budget;
};

} // namespace

// The size limit is applied before either reader looks at the content. Bytes that begin with
// "bplist" but carry another version than "00" are refused outright, not tried as XML; everything
// else, empty input included, goes to the XML reader, which fails when it finds no root element.
std::optional<QVariant> PropertyList::parse(const QByteArray &bytes)
{
    if (bytes.size() > maximumBytes)
        return std::nullopt;
    if (bytes.startsWith("bplist"))
        return bytes.startsWith("bplist00") ? BinaryReader(bytes).read() : std::nullopt;
    return XmlReader(bytes).read();
}
