#include "tabs/compare/FileSystemFileDetailsViewController.hpp"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "SharedInterface.hpp"

namespace sumwise::ui {

FileSystemFileDetailsViewController::FileSystemFileDetailsViewController(QWidget* parent) : QWidget(parent) {
    setObjectName("FileSystemFileDetailsViewController");
    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    imageView_ = new QLabel(this);
    imageView_->setObjectName("imageView");
    imageView_->setFixedSize(64, 64);
    imageView_->setAlignment(Qt::AlignCenter);
    header->addWidget(imageView_, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    textFileName_ = new QLabel(this);
    textFileName_->setObjectName("textFileName");
    textFileName_->setWordWrap(true);
    QFont bold = textFileName_->font();
    bold.setBold(true);
    textFileName_->setFont(bold);
    textMinorFileDetails_ = new QLabel(this);
    textMinorFileDetails_->setObjectName("textMinorFileDetails");
    textMinorFileDetails_->setWordWrap(true);
    names->addWidget(textFileName_);
    // The kind hangs just below the name, whatever height the name takes.
    names->addSpacing(2);
    names->addWidget(textMinorFileDetails_);
    names->addStretch(1);
    header->addLayout(names, 1);
    layout->addLayout(header);
    layout->addSpacing(10);

    tableFileDetails_ = new QTableWidget(0, 2, this);
    tableFileDetails_->setObjectName("tableFileDetails");
    tableFileDetails_->horizontalHeader()->hide();
    tableFileDetails_->verticalHeader()->hide();
    tableFileDetails_->setShowGrid(false);
    tableFileDetails_->setSelectionMode(QAbstractItemView::NoSelection);
    tableFileDetails_->setFocusPolicy(Qt::NoFocus);
    tableFileDetails_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableFileDetails_->setWordWrap(true);
    tableFileDetails_->setFrameShape(QFrame::NoFrame);
    tableFileDetails_->viewport()->setAutoFillBackground(false);
    tableFileDetails_->setStyleSheet("QTableWidget { background: transparent; }");
    tableFileDetails_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    tableFileDetails_->setColumnWidth(0, static_cast<int>(kFileDetailsValueWidthInset) - 10);
    tableFileDetails_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(tableFileDetails_, 1);
}

void FileSystemFileDetailsViewController::loadAttributes(const FileComparisonAttributesPtr& attributes) {
    viewModel_.loadAttributes(attributes);
    if (attributes) {
        imageView_->setPixmap(QPixmap::fromImage(thumbnailImage(attributes->url(), imageView_->size())));
    } else {
        imageView_->clear();
    }
    textFileName_->setText(QString::fromStdString(viewModel_.fileName));
    textMinorFileDetails_->setText(QString::fromStdString(viewModel_.minorFileDetails));
    tableFileDetails_->setRowCount(static_cast<int>(viewModel_.viewModels.size()));
    int row = 0;
    for (const auto& entry : viewModel_.viewModels) {
        auto* label = new QTableWidgetItem(QString::fromStdString(entry.at(kFileDetailsLabelKey)));
        label->setTextAlignment(Qt::AlignRight | Qt::AlignTop);
        auto* value = new QTableWidgetItem(QString::fromStdString(entry.at(kFileDetailsValueKey)));
        value->setTextAlignment(Qt::AlignLeft | Qt::AlignTop);
        value->setToolTip(value->text());
        tableFileDetails_->setItem(row, 0, label);
        tableFileDetails_->setItem(row, 1, value);
        ++row;
    }
    fitRowHeights();
}

void FileSystemFileDetailsViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitRowHeights();
}

void FileSystemFileDetailsViewController::fitRowHeights() {
    const QFontMetrics metrics(tableFileDetails_->font());
    const int rowHeight = metrics.height() + 6;
    const int width = std::max(40, tableFileDetails_->width() - static_cast<int>(kFileDetailsValueWidthInset));
    for (int r = 0; r < tableFileDetails_->rowCount(); ++r) {
        const auto* value = tableFileDetails_->item(r, 1);
        const QRect measured = metrics.boundingRect(QRect(0, 0, width, 100000),
                                                    Qt::TextWordWrap | Qt::TextWrapAnywhere, value ? value->text() : QString());
        tableFileDetails_->setRowHeight(
            r, static_cast<int>(fileDetailsRowHeight(rowHeight, static_cast<double>(measured.height()))));
    }
}

}  // namespace sumwise::ui
