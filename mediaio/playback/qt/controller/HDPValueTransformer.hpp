#pragma once
// The value transformers the player window's bindings use: a bound value in, what the
// control shows out. None transforms back. The image transformers pick one of two images of
// the window's artwork by the truth of the value; an image that cannot be made is a null
// image (the control then shows none).

#include <QImage>
#include <QString>
#include <QVariant>

namespace mediorb {

class HDPValueTransformer {
public:
    enum class ResultClass { image, number };

    virtual ~HDPValueTransformer() = default;
    virtual ResultClass transformedValueClass() const = 0;
    static bool allowsReverseTransformation() { return false; }
    // A null QVariant stands for "nothing".
    virtual QVariant transformedValue(const QVariant& value) const = 0;

    // The truth of a bound value as the bindings read it: nothing is false; a string is true
    // when, after leading blanks and an optional sign and zeros, it begins with Y, y, T, t or
    // a digit 1 to 9; any other value by its own truth.
    static bool boolValue(const QVariant& value);
    // Whether the value is a number (a boolean counts as one; a string does not).
    static bool isNumber(const QVariant& value);
};

// Shows one of two images.
class HDPImageValueTransformer : public HDPValueTransformer {
public:
    ResultClass transformedValueClass() const override { return ResultClass::image; }
    QVariant transformedValue(const QVariant& value) const override;

    // Whether the value selects the first image.
    virtual bool selectsFirstImage(const QVariant& value) const { return boolValue(value); }
    virtual QString firstImageName() const = 0;
    virtual QString otherImageName() const = 0;
    QString imageNameForValue(const QVariant& value) const {
        return selectsFirstImage(value) ? firstImageName() : otherImageName();
    }
};

// The play/pause button: the play image while paused.
class HDPPlayPauseImageTransformer : public HDPImageValueTransformer {
public:
    QString firstImageName() const override { return QStringLiteral("play white-01"); }
    QString otherImageName() const override { return QStringLiteral("pause-01"); }
};

// The loop button: the bright image only for a number that is true.
class HDPPlaybackLoopingImageTransformer : public HDPImageValueTransformer {
public:
    bool selectsFirstImage(const QVariant& value) const override { return isNumber(value) && boolValue(value); }
    QString firstImageName() const override { return QStringLiteral("looping-1"); }
    QString otherImageName() const override { return QStringLiteral("looping d-01"); }
};

// The trim button.
class HDPTrimmingImageTransformer : public HDPImageValueTransformer {
public:
    QString firstImageName() const override { return QStringLiteral("trimming white-01"); }
    QString otherImageName() const override { return QStringLiteral("trimming-01"); }
};

// The shuttle control's binding: always nothing.
class HDPShuttleValueTransformer : public HDPValueTransformer {
public:
    ResultClass transformedValueClass() const override { return ResultClass::number; }
    QVariant transformedValue(const QVariant&) const override { return QVariant(); }
};

}  // namespace mediorb
