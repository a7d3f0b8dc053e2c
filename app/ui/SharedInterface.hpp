#pragma once
// Small interface pieces several windows share: a view that hands drag and
// drop to a delegate, a field that takes one dropped path, file thumbnails,
// byte counts and the chooser for files and folders.

#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QWidget>

class QAbstractItemView;

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;

namespace sumwise::ui {

// The local file paths a drag carries, in order; entries without a local
// path are skipped.
std::vector<std::filesystem::path> droppedFilePaths(const QMimeData* mime);

// What a drop target answers for each of the three drag calls.
class DragDestination {
public:
    virtual ~DragDestination() = default;
    virtual bool draggingEntered(QDragEnterEvent* event) = 0;
    virtual bool prepareForDragOperation(QDropEvent* event) = 0;
    virtual bool performDragOperation(QDropEvent* event) = 0;
};

class DragAndDropView : public QWidget {
    Q_OBJECT
public:
    explicit DragAndDropView(QWidget* parent = nullptr);
    // Held weakly: a delegate that is a QObject and goes away is forgotten.
    void setDelegate(DragDestination* delegate, QObject* lifetime = nullptr);
    DragDestination* delegate() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    DragDestination* delegate_ = nullptr;
    QPointer<QObject> lifetime_;
    bool hasLifetime_ = false;
};

class SingleFilePathTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit SingleFilePathTextField(QWidget* parent = nullptr);

    std::optional<QStringList> permittedFilePathExtensions;
    bool allowDirectories = true;
    bool allowFiles = true;

    void registerForDraggedTypes(const QStringList& types);
    const QStringList& dragTypes() const { return dragTypes_; }

    // The answers of the three drag calls, usable without an event.
    bool acceptsDrag(const std::vector<std::filesystem::path>& paths) const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QStringList dragTypes_;
};

// One line of text that never pushes its neighbours aside: what does not fit
// is cut from the middle, so a long path keeps its start and its end (the
// outcome of a run, the name of a file). The whole text is its tooltip.
class MiddleElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }
    // What the label shows now: text() is the same, cut to the width.
    QString shownText() const { return text(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();
    QString fullText_;
};

// The file's thumbnail (a picture's own, a movie's first frame) framed at exactly
// the size, else an icon of its kind no larger than the size. Never null; safe on
// any thread.
QImage thumbnailImage(const std::filesystem::path& file, QSize size);

// The count with the locale's digit grouping, and " bytes" when asked.
QString byteCountText(std::uint64_t count, bool appendingUnit);

// The open panel of chooseFileSystemItems: several files and folders can be
// selected together, and confirming returns what is selected in the list
// (the stock dialog would open a selected folder instead, or take only files).
class FileSystemItemsDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit FileSystemItemsDialog(QWidget* parent = nullptr);
    const std::vector<std::filesystem::path>& chosenItems() const { return chosen_; }
    // The list the user selects in (the one shown).
    QAbstractItemView* itemView() const;

public slots:
    void accept() override;

private:
    std::vector<std::filesystem::path> chosen_;
};

// Chooses files and folders; nothing when cancelled.
std::optional<std::vector<std::filesystem::path>> chooseFileSystemItems(QWidget* parent = nullptr);

}  // namespace sumwise::ui
