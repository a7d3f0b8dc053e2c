#pragma once
// The metadata window: facts about the loaded file as rows of a name and a value (path,
// maker, format, frame rate, start timecode, duration, size, LUT and whatever further
// metadata the format utility found). The player window controller makes one at start-up,
// keeps its window hidden, hands it the metadata of every file that finishes loading and
// shows or hides the window.

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/HDPMetadataPair.hpp"
#include "formats/base/MetadataValue.hpp"

namespace mediorb {

class HDPTransparentTableView;

// The rows as the table shows them (name, value), with the selection the table uses.
class HDPMetadataPairsController : public QAbstractTableModel {
public:
    explicit HDPMetadataPairsController(QObject* parent = nullptr);

    const std::vector<std::shared_ptr<HDPMetadataPair>>& arrangedObjects() const { return rows_; }
    void removeAllArrangedObjects();
    void addObjects(const std::vector<std::shared_ptr<HDPMetadataPair>>& rows);
    QItemSelectionModel* selectionModel() { return &selection_; }
    // The selected row numbers, ascending.
    std::vector<int> selectionIndexes() const;
    void setSelectionIndexes(const std::vector<int>& rows);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<std::shared_ptr<HDPMetadataPair>> rows_;
    QItemSelectionModel selection_;
};

// The path of a file URL value (a URL, or text holding a file URL or an absolute path);
// nothing for any other value.
std::optional<std::string> relativePathOfFileURL(const MetadataValue& value);

class HDPMetadataWindowController {
public:
    HDPMetadataWindowController();
    ~HDPMetadataWindowController();
    HDPMetadataWindowController(const HDPMetadataWindowController&) = delete;
    HDPMetadataWindowController& operator=(const HDPMetadataWindowController&) = delete;

    QWidget* window() const { return window_.get(); }
    HDPMetadataPairsController* controllerMetadataPairs() const { return controllerMetadataPairs_; }
    HDPTransparentTableView* tableView() const { return tableView_; }

    // Replaces the rows and the title with those of the dictionary. A dictionary without a
    // file path or a file URL leaves the window as it was.
    void loadMetadataDictionary(const MetadataDictionary& metadata);

    // The rows of a dictionary in the window's order, or nothing when it has no file path
    // or no file URL.
    static std::optional<std::vector<std::shared_ptr<HDPMetadataPair>>> rowsForMetadataDictionary(
        const MetadataDictionary& metadata);
    // "01:02:05.50": hours, minutes and seconds in two digits (more for 10 hours and over),
    // a point and hundredths only when there are some. Nothing for a duration that is
    // negative, not finite or beyond what the clock can show.
    static std::optional<std::string> durationText(double seconds);
    // "512 bytes", "1.5 MB": decimal units, one decimal place above the bytes.
    static std::string fileSizeDescriptionFromRawSize(std::uint64_t bytes);
    // The text a table shows for a metadata value.
    static std::string displayText(const MetadataValue& value);

private:
    std::unique_ptr<QWidget> window_;
    HDPMetadataPairsController* controllerMetadataPairs_ = nullptr;  // owned by window_
    HDPTransparentTableView* tableView_ = nullptr;                   // owned by window_
};

}  // namespace mediorb
