#pragma once
// The criteria editor: row 0 chooses how the criteria combine, every further
// row is one criterion with its left-hand choice and right-hand controls.

#include <QWidget>

#include <functional>

#include "tabs/search/FileAttributeCriteriaEditor.hpp"

class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace sumwise::ui {

class FileAttributeCriteriaViewController : public QWidget {
    Q_OBJECT
public:
    explicit FileAttributeCriteriaViewController(QWidget* parent = nullptr);

    const FileAttributeCriteriaViewModel& viewModel() const { return editor_.viewModel; }
    tabs::FileAttributeCriteriaEditor& editor() { return editor_; }
    // Told after a row was added or removed.
    std::function<void()> criteriaRowAdded;
    std::function<void()> criteriaRowRemoved;

    // Shows every row anew from the view model.
    void reloadData();
    // The row's widgets, for tests: the left-hand pop-up, the primary
    // pop-up and text field of a criterion row (null when the row has none).
    QComboBox* compoundPopup() const { return compoundPopup_; }
    QComboBox* leftHandPopup(std::size_t row) const;
    QComboBox* primaryPopup(std::size_t row) const;
    QComboBox* secondaryPopup(std::size_t row) const;
    QLineEdit* textField(std::size_t row) const;
    QWidget* addButton(std::size_t row) const;
    QWidget* removeButton(std::size_t row) const;

private:
    QWidget* makeCompoundRow();
    QWidget* makeCriterionRow(std::size_t row);
    void deferReload();

    tabs::FileAttributeCriteriaEditor editor_;
    QVBoxLayout* rows_ = nullptr;
    QComboBox* compoundPopup_ = nullptr;
    std::vector<QWidget*> rowWidgets_;
    bool reloadQueued_ = false;
};

}  // namespace sumwise::ui
