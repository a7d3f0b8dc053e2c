#include "SharedInterface.hpp"

#include <QAbstractItemView>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QResizeEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QImageReader>
#include <QListView>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTreeView>
#include <QUrl>

#include <algorithm>

#include "activity/SumwiseActivity.hpp"
#include "outside/Thumbnailer/ThumbnailMaker.hpp"
#include "outside/foundation/NotificationCenter.hpp"

namespace sumwise::ui {

namespace fs = std::filesystem;

std::vector<fs::path> droppedFilePaths(const QMimeData* mime) {
    std::vector<fs::path> paths;
    if (mime == nullptr || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        const QString local = url.toLocalFile();
        if (!local.isEmpty()) paths.emplace_back(local.toStdString());
    }
    return paths;
}

DragAndDropView::DragAndDropView(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }

void DragAndDropView::setDelegate(DragDestination* delegate, QObject* lifetime) {
    delegate_ = delegate;
    lifetime_ = lifetime;
    hasLifetime_ = lifetime != nullptr;
}

DragDestination* DragAndDropView::delegate() const {
    if (hasLifetime_ && lifetime_.isNull()) return nullptr;
    return delegate_;
}

void DragAndDropView::dragEnterEvent(QDragEnterEvent* event) {
    auto* d = delegate();
    if (d != nullptr && d->draggingEntered(event)) event->acceptProposedAction();
    else event->ignore();
}

void DragAndDropView::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void DragAndDropView::dropEvent(QDropEvent* event) {
    auto* d = delegate();
    if (d != nullptr && d->prepareForDragOperation(event) && d->performDragOperation(event)) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

SingleFilePathTextField::SingleFilePathTextField(QWidget* parent) : QLineEdit(parent) { setAcceptDrops(true); }

void SingleFilePathTextField::registerForDraggedTypes(const QStringList& types) {
    setAcceptDrops(true);
    dragTypes_ = types;
}

bool SingleFilePathTextField::acceptsDrag(const std::vector<fs::path>& paths) const {
    if (paths.empty()) return false;
    int accepted = 0;
    int rejected = 0;
    for (const auto& path : paths) {
        std::error_code ec;
        const auto status = fs::status(path, ec);
        if (ec || !fs::exists(status)) continue;
        if (fs::is_directory(status)) {
            if (!allowDirectories || (permittedFilePathExtensions && !permittedFilePathExtensions->isEmpty())) {
                ++rejected;
                break;
            }
            ++accepted;
            continue;
        }
        if (!allowFiles) {
            ++rejected;
            continue;
        }
        if (!permittedFilePathExtensions) {
            ++accepted;
            continue;
        }
        const QString extension = QFileInfo(QString::fromStdString(path.string())).suffix();
        if (!extension.isEmpty() && permittedFilePathExtensions->contains(extension, Qt::CaseInsensitive)) ++accepted;
        else ++rejected;
    }
    return rejected == 0 && accepted > 0;
}

void SingleFilePathTextField::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptsDrag(droppedFilePaths(event->mimeData()))) event->acceptProposedAction();
    else event->ignore();
}

void SingleFilePathTextField::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void SingleFilePathTextField::dropEvent(QDropEvent* event) {
    const auto paths = droppedFilePaths(event->mimeData());
    if (paths.empty()) {
        event->ignore();
        return;
    }
    setText(QString::fromStdString(paths.front().string()));
    event->acceptProposedAction();
    outside::foundation::NotificationCenter::defaultCenter().post(FilePathWasDroppedNotification,
                                                                  static_cast<const void*>(this));
}

namespace {

QImage kindIcon(bool folder, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width();
    const qreal h = size.height();
    if (folder) {
        QPainterPath tab;
        tab.addRoundedRect(QRectF(w * 0.08, h * 0.2, w * 0.4, h * 0.2), 3, 3);
        p.fillPath(tab, QColor(93, 156, 224));
        QPainterPath body;
        body.addRoundedRect(QRectF(w * 0.08, h * 0.3, w * 0.84, h * 0.52), 4, 4);
        p.fillPath(body, QColor(120, 178, 238));
    } else {
        QPainterPath page;
        page.moveTo(w * 0.22, h * 0.08);
        page.lineTo(w * 0.62, h * 0.08);
        page.lineTo(w * 0.8, h * 0.26);
        page.lineTo(w * 0.8, h * 0.92);
        page.lineTo(w * 0.22, h * 0.92);
        page.closeSubpath();
        p.fillPath(page, QColor(250, 250, 252));
        p.setPen(QPen(QColor(140, 146, 156), 1.5));
        p.drawPath(page);
        p.drawLine(QPointF(w * 0.62, h * 0.08), QPointF(w * 0.62, h * 0.26));
        p.drawLine(QPointF(w * 0.62, h * 0.26), QPointF(w * 0.8, h * 0.26));
    }
    return image;
}

// The picture fitted into an image of exactly the size, centred on transparency.
QImage framed(const QImage& image, QSize size) {
    QImage framed(size, QImage::Format_ARGB32_Premultiplied);
    framed.fill(Qt::transparent);
    QPainter p(&framed);
    const QImage fitted = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawImage((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2, fitted);
    return framed;
}

}  // namespace

QImage thumbnailImage(const fs::path& file, QSize size) {
    if (size.isEmpty()) size = QSize(75, 75);
    std::error_code ec;
    const bool folder = fs::is_directory(file, ec);
    if (!folder) {
        // Pictures and movies (their first frame) through the suite's thumbnail maker,
        // the one the reports use.
        if (const auto made = outside::Thumbnailer::ThumbnailMaker::thumbnailForFileAtURL(file, size.width(), size.height())) {
            QImage image;
            if (image.loadFromData(made->png.data(), static_cast<int>(made->png.size()), "PNG")) return framed(image, size);
        }
        // Kinds only Qt reads (SVG, icon files and the like).
        QImageReader reader(QString::fromStdString(file.string()));
        reader.setAutoTransform(true);
        if (reader.canRead()) {
            const QSize original = reader.size();
            if (original.isValid()) reader.setScaledSize(original.scaled(size, Qt::KeepAspectRatio));
            const QImage image = reader.read();
            if (!image.isNull()) return framed(image, size);
        }
    }
    return kindIcon(folder, size);
}

QString byteCountText(std::uint64_t count, bool appendingUnit) {
    QString text = QLocale().toString(static_cast<qulonglong>(count));
    if (text.isEmpty()) text = QString::number(static_cast<qulonglong>(count));
    if (!text.isEmpty() && appendingUnit) text += QStringLiteral(" bytes");
    return text;
}

FileSystemItemsDialog::FileSystemItemsDialog(QWidget* parent)
    : QFileDialog(parent, QStringLiteral("Please file system items to add")) {
    setObjectName("chooseFileSystemItems");
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::ShowDirsOnly, false);
    setOption(QFileDialog::ReadOnly, true);
    setFileMode(QFileDialog::Directory);
    for (auto* view : findChildren<QAbstractItemView*>()) {
        if (qobject_cast<QListView*>(view) != nullptr || qobject_cast<QTreeView*>(view) != nullptr) {
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
    }
}

QAbstractItemView* FileSystemItemsDialog::itemView() const {
    const char* name = viewMode() == QFileDialog::Detail ? "treeView" : "listView";
    return findChild<QAbstractItemView*>(QString::fromLatin1(name));
}

void FileSystemItemsDialog::accept() {
    chosen_.clear();
    QAbstractItemView* view = itemView();
    auto* files = view != nullptr ? qobject_cast<QFileSystemModel*>(view->model()) : nullptr;
    if (files != nullptr && view->selectionModel() != nullptr) {
        for (const QModelIndex& index : view->selectionModel()->selectedRows(0)) {
            chosen_.emplace_back(files->filePath(index).toStdString());
        }
    }
    if (chosen_.empty()) {
        // Nothing selected in the list: the folder shown (or the typed name).
        for (const QString& file : selectedFiles()) chosen_.emplace_back(file.toStdString());
    }
    QDialog::accept();
}

std::optional<std::vector<fs::path>> chooseFileSystemItems(QWidget* parent) {
    FileSystemItemsDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.chosenItems();
}

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void MiddleElidedLabel::setFullText(const QString& text) {
    fullText_ = text;
    setToolTip(text);
    elide();
    updateGeometry();
}

QSize MiddleElidedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(fullText_) + m.left() + m.right() + 2 * margin(),
                 QLabel::sizeHint().height());
}

QSize MiddleElidedLabel::minimumSizeHint() const {
    // Room for an ellipsis and a little on each side of it.
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("M\u2026M")), QLabel::minimumSizeHint().height());
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void MiddleElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) elide();
}

void MiddleElidedLabel::elide() {
    const int room = contentsRect().width() - 2 * margin();
    const QString shown = fontMetrics().elidedText(fullText_, Qt::ElideMiddle, std::max(0, room));
    if (shown != text()) QLabel::setText(shown);
}

}  // namespace sumwise::ui
