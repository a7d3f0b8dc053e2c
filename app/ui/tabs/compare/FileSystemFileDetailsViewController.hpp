#pragma once
// The details of one file of a comparison: thumbnail, name, kind and a table
// of label and value rows. The rows come from FileSystemFileDetailsViewModel.

#include <QWidget>

#include "tabs/compare/FileDetailsViewModel.hpp"

class QLabel;
class QTableWidget;

namespace sumwise::ui {

class FileSystemFileDetailsViewController : public QWidget {
    Q_OBJECT
public:
    explicit FileSystemFileDetailsViewController(QWidget* parent = nullptr);

    void loadAttributes(const FileComparisonAttributesPtr& attributes);
    const FileComparisonAttributesPtr& loadedAttributes() const { return viewModel_.loadedAttributes; }
    const FileSystemFileDetailsViewModel& viewModel() const { return viewModel_; }

    QLabel* imageView() const { return imageView_; }
    QLabel* textFileName() const { return textFileName_; }
    QLabel* textMinorFileDetails() const { return textMinorFileDetails_; }
    QTableWidget* tableFileDetails() const { return tableFileDetails_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitRowHeights();

    FileSystemFileDetailsViewModel viewModel_;
    QLabel* imageView_ = nullptr;
    QLabel* textFileName_ = nullptr;
    QLabel* textMinorFileDetails_ = nullptr;
    QTableWidget* tableFileDetails_ = nullptr;
};

}  // namespace sumwise::ui
