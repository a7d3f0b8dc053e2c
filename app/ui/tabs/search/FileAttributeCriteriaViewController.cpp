/*
 * Builds the editor in which the user puts file search criteria together, as a column of row
 * widgets drawn from the state in editor_. reloadData makes the combining row and one widget for
 * each criterion, and the signal handlers connected there write the user's changes back. When a
 * change alters the controls a row needs, or adds or removes a row, the handler asks deferReload
 * for a full rebuild. Handlers capture their row index, so the widgets and the rows of editor_
 * have to stay in step.
 */
#include "outside/Crossconst/MediaFormatConstants.hpp"
#include "tabs/search/FileAttributeCriteriaViewController.hpp"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "search/CriteriaOptions.hpp"

namespace sumwise::ui {

namespace {

// The selected title is matched against the whole item text. If it isn't found, the box stays on
// its first item, which Qt makes current when it is added to an empty box.
QComboBox* popup(const std::vector<std::string>& titles, const std::string& selected, QWidget* parent) {
    auto* box = new QComboBox(parent);
    for (const auto& t : titles) box->addItem(QString::fromStdString(t));
    const int index = box->findText(QString::fromStdString(selected));
    if (index >= 0) box->setCurrentIndex(index);
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return box;
}

// A key without an entry gives an empty string instead of an error, so a row can still be built
// from a value the table doesn't know.
template <typename Map, typename Key>
std::string titleOf(const Map& table, const Key& key) {
    return lookup(table, key).value_or("");
}

// Lists the units from the largest down. The order of the array is the order in the menu, and a
// unit without a title is left out.
std::vector<std::string> unitMenu() {
    std::vector<std::string> titles;
    for (std::int64_t unit : {FileCriteriaSizeValueOptions::terabyte, FileCriteriaSizeValueOptions::gigabyte,
                              FileCriteriaSizeValueOptions::megabyte, FileCriteriaSizeValueOptions::kilobyte}) {
        if (auto t = lookup(unitTitles(), unit)) titles.push_back(*t);
    }
    return titles;
}

// Keeps the order of the model's intervals and leaves out those without a title, so a menu
// position need not equal a position in availableDateIntervals. The choice is therefore passed on
// by its text.
std::vector<std::string> intervalMenu(const FileAttributeCriteriaViewModel& model) {
    std::vector<std::string> titles;
    for (auto interval : model.availableDateIntervals) {
        if (auto t = lookup(dateIntervalTitles(), interval)) titles.push_back(*t);
    }
    return titles;
}

}  // namespace

FileAttributeCriteriaViewController::FileAttributeCriteriaViewController(QWidget* parent) : QWidget(parent) {
    setObjectName("FileAttributeCriteriaView");
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(2);
    reloadData();
}

// Several requests before the event loop runs again end in one rebuild, because reloadQueued_
// turns the later ones away.
void FileAttributeCriteriaViewController::deferReload() {
    // A control that changed the rows is still on the stack; rebuild after it.
    if (reloadQueued_) return;
    reloadQueued_ = true;
    QPointer<FileAttributeCriteriaViewController> self = this;
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        // Cleared before the rebuild, so that a request made while the rows are being built queues
        // another pass instead of being lost.
        self->reloadQueued_ = false;
        self->reloadData();
    });
}

void FileAttributeCriteriaViewController::reloadData() {
    // The old widgets live on until the event loop deletes them, but clearing rowWidgets_ at once
    // keeps the lookups by row from finding them. Deleting the layout items removes the old
    // stretch too and doesn't delete the widgets, which the layout doesn't own.
    for (QWidget* w : rowWidgets_) w->deleteLater();
    rowWidgets_.clear();
    while (rows_->count() > 0) delete rows_->takeAt(0);
    compoundPopup_ = nullptr;
    // The combining row goes in first and the criteria start at 1, so rowWidgets_[n] is the widget
    // for row n of editor_.
    rowWidgets_.push_back(makeCompoundRow());
    for (std::size_t row = 1; row < editor_.rowCount(); ++row) rowWidgets_.push_back(makeCriterionRow(row));
    for (QWidget* w : rowWidgets_) rows_->addWidget(w);
    rows_->addStretch(1);
}

QWidget* FileAttributeCriteriaViewController::makeCompoundRow() {
    auto* row = new QWidget(this);
    row->setObjectName("LocateFileCompoundTableCell");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->addWidget(new QLabel("Find files matching", row));
    compoundPopup_ = popup(editor_.viewModel.availableCompoundOptions, editor_.compoundTitle(), row);
    layout->addWidget(compoundPopup_);
    layout->addWidget(new QLabel("of these criteria", row));
    layout->addStretch(1);
    auto* add = new QToolButton(row);
    add->setText("+");
    add->setObjectName("addNewRowButton");
    layout->addWidget(add);
    // The result isn't needed here: this row has the same controls whichever way of combining is
    // picked.
    connect(compoundPopup_, &QComboBox::activated, this, [this](int index) {
        editor_.criteriaSelectionDidChange(0, index);
    });
    connect(add, &QToolButton::clicked, this, [this] {
        // The callback runs when editor_ already holds the new row but the widgets don't show it
        // yet. A refused row leaves both untouched.
        if (editor_.addAdditionalCriteriaRow(0)) {
            if (criteriaRowAdded) criteriaRowAdded();
            deferReload();
        }
    });
    return row;
}

// Builds one criterion from left to right: the left-hand choice, the controls for its right-hand
// model, then the remove and add buttons. The model's concrete type decides which of field,
// secondary and picker get created, and those left null are skipped further down.
QWidget* FileAttributeCriteriaViewController::makeCriterionRow(std::size_t index) {
    auto* row = new QWidget(this);
    row->setObjectName("LocateFilesAdvancedCriteriaTableCellView");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(5);
    // This reference is used only while the row is built. The handlers take the index instead,
    // because adding or removing rows can move the entries.
    const auto& entry = editor_.viewModel.orderedViewModels[index];
    auto* left = popup(editor_.leftHandTitles(), titleOf(leftHandOptionTitles(), entry.selectedLeftHandOption), row);
    left->setObjectName("leftHandCriteriaPopup");
    layout->addWidget(left);
    connect(left, &QComboBox::activated, this, [this, index](int selected) {
        if (editor_.criteriaSelectionDidChange(index, selected)) deferReload();
    });

    auto model = editor_.rightHandViewModel(index);
    const auto titles = editor_.viewModel.availableRightHandOptions.find(entry.selectedLeftHandOption);
    // Without a right-hand model or a list of titles for the left-hand choice, the row has just
    // its left pop-up and the two buttons.
    if (model && titles != editor_.viewModel.availableRightHandOptions.end()) {
        std::string selected;
        QLineEdit* field = nullptr;
        QComboBox* secondary = nullptr;
        QDateEdit* picker = nullptr;
        if (auto* name = dynamic_cast<FileAttributeCriteriaNameRightHandViewModel*>(model.get())) {
            selected = titleOf(nameOptionTitles(), name->matchingCriteria);
            field = new QLineEdit(QString::fromStdString(name->namePredicate), row);
        } else {
            layout->addWidget(new QLabel("is", row));
            if (auto* kind = dynamic_cast<FileAttributeCriteriaFileTypeRightHandViewModel*>(model.get())) {
                selected = titleOf(kindTitles(), kind->fileTypeCriteria);
                // The text field exists only for this kind, so picking it or leaving it changes
                // the row's controls and calls for a rebuild.
                if (kind->fileTypeCriteria == FileCriteriaTypeOption::userDefined) {
                    field = new QLineEdit(QString::fromStdString(kind->customFileType.value_or("")), row);
                }
            } else if (auto* list = dynamic_cast<FileAttributeCriteriaDefinedCriteriaListRightHandViewModel*>(model.get())) {
                selected = list->criteriaDescription;
            } else if (auto* size = dynamic_cast<FileAttributeCriteriaFileSizeRightHandViewModel*>(model.get())) {
                selected = titleOf(sizeComparisonTitles(), size->sizeCriteriaOperator);
                field = new QLineEdit(QString::fromStdString(size->fileSize), row);
                // A stored unit without a title falls back to the gigabyte title, so the pop-up
                // doesn't land on its first entry, the terabyte.
                const std::string unit = lookup(unitTitles(), size->sizeDenomination.rawValue)
                                             .value_or(titleOf(unitTitles(), FileCriteriaSizeValueOptions::gigabyte));
                secondary = popup(unitMenu(), unit, row);
            } else if (auto* date = dynamic_cast<FileAttributeCriteriaFileDateRightHandViewModel*>(model.get())) {
                selected = titleOf(dateOptionTitles(), date->dateCriteria);
                // An interval needs a number and a unit, while the three fixed comparisons need a
                // calendar date. Other options show the primary pop-up alone.
                switch (date->dateCriteria) {
                    case FileCriteriaDateOption::withinSpecifiedDateInterval:
                        field = new QLineEdit(QString::fromStdString(date->dateText), row);
                        field->setFixedWidth(75);
                        secondary = popup(intervalMenu(editor_.viewModel), titleOf(dateIntervalTitles(), date->dateInterval), row);
                        break;
                    case FileCriteriaDateOption::exact:
                    case FileCriteriaDateOption::before:
                    case FileCriteriaDateOption::after:
                        picker = new QDateEdit(row);
                        picker->setCalendarPopup(true);
                        picker->setDateTime(QDateTime::fromSecsSinceEpoch(
                            static_cast<qint64>(date->specificDate.timeIntervalSince1970())));
                        break;
                    default: break;
                }
            }
        }
        auto* primary = popup(titles->second, selected, row);
        primary->setObjectName("primaryPopup");
        // Every item keeps its value as data; makers are shown by their names
        // ("ARRI", not the value the search matches on).
        for (int i = 0; i < primary->count(); ++i) primary->setItemData(i, primary->itemText(i));
        // The names replace the visible text only after the values were stored as data and the
        // selection was made by value. A maker that isn't in this pop-up gives -1 and is skipped.
        if (entry.selectedLeftHandOption == FileCriteriaLeftHandOption::cameraManufacturer) {
            outside::Crossconst::MediaFormatConstants::alphabeticalEnumerationOfCorporations(
                [primary](const std::string& value, const std::string& name) {
                    const int at = primary->findData(QString::fromStdString(value));
                    if (at >= 0) primary->setItemText(at, QString::fromStdString(name));
                });
        }
        layout->addWidget(primary);
        // Passes on the item's data, not its text, since the text may be a maker's display name.
        // Qt sends activated only for a user's choice, so filling and preselecting the box doesn't
        // end up here.
        connect(primary, &QComboBox::activated, this, [this, index, primary](int) {
            if (editor_.primaryRightHandPopupDidChange(index, primary->currentData().toString().toStdString()))
                deferReload();
        });
        if (field) {
            field->setObjectName("textField");
            // The interval field was fixed at 75 above. A minimum of 200 would undo that, so it
            // goes only to the other fields.
            if (field->width() != 75) field->setMinimumWidth(200);
            layout->addWidget(field);
            // The editor may store something other than what was typed, and the field then shows
            // the stored text. Qt doesn't send textEdited for setText, so the correction doesn't
            // call this handler again.
            connect(field, &QLineEdit::textEdited, this, [this, index, field](const QString& text) {
                const std::string stored = editor_.criteriaTextDidChange(index, text.toStdString());
                if (stored != text.toStdString()) field->setText(QString::fromStdString(stored));
            });
        }
        if (secondary) {
            secondary->setObjectName("secondaryPopup");
            layout->addWidget(secondary);
            connect(secondary, &QComboBox::activated, this, [this, index, secondary](int) {
                editor_.secondaryRightHandPopupDidChange(index, secondary->currentText().toStdString());
            });
        }
        if (picker) {
            layout->addWidget(picker);
            // Connected after the picker got its stored date, so that building the row doesn't
            // write to the model. The model is fetched again on each change and its type checked,
            // and the date is kept in whole seconds since 1970.
            connect(picker, &QDateEdit::dateTimeChanged, this, [this, index](const QDateTime& when) {
                auto m = editor_.rightHandViewModel(index);
                if (auto* date = dynamic_cast<FileAttributeCriteriaFileDateRightHandViewModel*>(m.get())) {
                    date->specificDate = outside::foundation::Date::fromUnixSeconds(static_cast<double>(when.toSecsSinceEpoch()));
                }
            });
        }
    }
    layout->addStretch(1);
    auto* remove = new QToolButton(row);
    remove->setText("\u2212");
    remove->setObjectName("removeRowButton");
    auto* add = new QToolButton(row);
    add->setText("+");
    add->setObjectName("addNewRowButton");
    layout->addWidget(remove);
    layout->addWidget(add);
    connect(add, &QToolButton::clicked, this, [this, index] {
        if (editor_.addAdditionalCriteriaRow(index)) {
            if (criteriaRowAdded) criteriaRowAdded();
            deferReload();
        }
    });
    // Like adding, removing changes editor_ first and the widgets later. Until the rebuild, the
    // buttons of the following rows still hold their old indexes.
    connect(remove, &QToolButton::clicked, this, [this, index] {
        if (editor_.removeCriteriaRow(index)) {
            if (criteriaRowRemoved) criteriaRowRemoved();
            deferReload();
        }
    });
    return row;
}

// This and the lookups below find a control by its object name inside the row. They give null for
// a row past the end or a control the row lacks: row 0 has an add button, but no remove button and
// no left-hand pop-up.
QComboBox* FileAttributeCriteriaViewController::leftHandPopup(std::size_t row) const {
    return row < rowWidgets_.size() ? rowWidgets_[row]->findChild<QComboBox*>("leftHandCriteriaPopup") : nullptr;
}
QComboBox* FileAttributeCriteriaViewController::primaryPopup(std::size_t row) const {
    return row < rowWidgets_.size() ? rowWidgets_[row]->findChild<QComboBox*>("primaryPopup") : nullptr;
}
QComboBox* FileAttributeCriteriaViewController::secondaryPopup(std::size_t row) const {
    return row < rowWidgets_.size() ? rowWidgets_[row]->findChild<QComboBox*>("secondaryPopup") : nullptr;
}
QLineEdit* FileAttributeCriteriaViewController::textField(std::size_t row) const {
    return row < rowWidgets_.size() ? rowWidgets_[row]->findChild<QLineEdit*>("textField") : nullptr;
}
QWidget* FileAttributeCriteriaViewController::addButton(std::size_t row) const {
    return row < rowWidgets_.size() ? rowWidgets_[row]->findChild<QWidget*>("addNewRowButton") : nullptr;
}
QWidget* FileAttributeCriteriaViewController::removeButton(std::size_t row) const {
    return row < rowWidgets_.size() ? rowWidgets_[row]->findChild<QWidget*>("removeRowButton") : nullptr;
}

}  // namespace sumwise::ui
