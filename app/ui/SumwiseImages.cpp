#include "SumwiseImages.hpp"

#include <QFile>

#include "activity/ActivityTypes.hpp"

// The images are compiled into a static library, so they are registered by hand.
static void registerSumwiseResources() { Q_INIT_RESOURCE(sumwise); }

namespace sumwise::ui {

namespace {
void ensureResources() {
    static const bool registered = [] {
        registerSumwiseResources();
        return true;
    }();
    (void)registered;
}

QString resourcePath(const QString& name) { return QStringLiteral(":/images/") + name; }

const QIcon* loadedOnce(const char* name) {
    if (!hasSumwiseImage(QString::fromUtf8(name))) return nullptr;
    return new QIcon(resourcePath(QString::fromUtf8(name)));
}
}  // namespace

bool hasSumwiseImage(const QString& name) {
    ensureResources();
    return !name.isEmpty() && QFile::exists(resourcePath(name)); }

QIcon sumwiseIcon(const QString& name) {
    ensureResources();
    if (!hasSumwiseImage(name)) return {};
    return QIcon(resourcePath(name));
}

QIcon sumwiseIcon(const std::string& name) { return sumwiseIcon(QString::fromStdString(name)); }

QPixmap sumwisePixmap(const QString& name, QSize size) { return sumwiseIcon(name).pixmap(size); }

// Made once and kept for the life of the process, like the colours.
const QIcon* fullMatchImage() {
    static const QIcon* image = loadedOnce(fullMatchImageName);
    return image;
}
const QIcon* partialMatchImage() {
    static const QIcon* image = loadedOnce(partialMatchImageName);
    return image;
}
const QIcon* unmatchedImage() {
    static const QIcon* image = loadedOnce(unmatchedImageName);
    return image;
}

}  // namespace sumwise::ui
