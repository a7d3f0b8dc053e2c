#include "controller/HDPValueTransformer.hpp"

#include "window/HDPPlayerWindowArtwork.hpp"

namespace mediorb {

bool HDPValueTransformer::isNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

bool HDPValueTransformer::boolValue(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return false;
    if (value.typeId() == QMetaType::QString) {
        const QString s = value.toString();
        qsizetype i = 0;
        while (i < s.size() && s[i].isSpace()) ++i;
        if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) ++i;
        while (i < s.size() && s[i] == QLatin1Char('0')) ++i;
        if (i >= s.size()) return false;
        const QChar c = s[i];
        return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') || c == QLatin1Char('t') ||
               (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
    }
    if (isNumber(value)) return value.toDouble() != 0.0;
    return value.toBool();
}

QVariant HDPImageValueTransformer::transformedValue(const QVariant& value) const {
    const QImage image = HDPPlayerWindowArtwork::imageNamed(imageNameForValue(value));
    if (image.isNull()) return QVariant();
    return QVariant(image);
}

}  // namespace mediorb
