/*
 * Turns a metadata dictionary into name and value rows and shows them in a two-column table. A
 * load builds the complete row list first, with displayText, durationText and
 * fileSizeDescriptionFromRawSize making the texts, and only then replaces the model's rows, so a
 * dictionary that is refused leaves the window as it was. The model also holds the selection the
 * table uses, so both must refer to the same rows. The rows are not locked here, and since a view
 * is attached to the model, loads belong on the main thread.
 */
#include "controller/HDPMetadataWindowController.hpp"

#include <QHeaderView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "window/HDPTransparentTableView.hpp"

namespace mediorb {

namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;

namespace {

constexpr int kColumnName = 0;
constexpr int kColumnValue = 1;

// Present and known.
const MetadataValue* usable(const MetadataDictionary& metadata, const char* key) {
    // Null and unknown values count as absent, so callers only test for nullptr. The pointer
    // refers into the dictionary and lasts no longer than its entry.
    const auto found = metadata.find(MetadataKey(key));
    if (found == metadata.end() || found->second.isNull() || found->second.isUnknown()) return nullptr;
    return &found->second;
}

// The caller decides on padding: a literal 0 is put in front, so `padded` must be true only for
// values 0 to 9.
std::string twoDigits(std::int64_t value, bool padded) {
    char text[32];
    std::snprintf(text, sizeof text, padded ? "0%" PRId64 : "%" PRId64, value);
    return text;
}

std::string formatReal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

// Takes a URL value, text holding a local file URL, or text that is already an absolute path:
// "/movies/a.mov" comes back as it stands, while "a.mov" gives nothing.
std::optional<std::string> relativePathOfFileURL(const MetadataValue& value) {
    if (const auto path = value.urlValue()) return path->string();
    if (const auto* text = value.textValue()) {
        const QUrl url(QString::fromStdString(*text));
        if (url.isLocalFile()) return url.toLocalFile().toStdString();
        if (!text->empty() && text->front() == '/') return *text;
    }
    return std::nullopt;
}

HDPMetadataPairsController::HDPMetadataPairsController(QObject* parent) : QAbstractTableModel(parent), selection_(this) {}

void HDPMetadataPairsController::removeAllArrangedObjects() {
    // With no rows the last index would be -1, which is no valid range for beginRemoveRows.
    if (rows_.empty()) return;
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(rows_.size()) - 1);
    rows_.clear();
    endRemoveRows();
}

void HDPMetadataPairsController::addObjects(const std::vector<std::shared_ptr<HDPMetadataPair>>& rows) {
    if (rows.empty()) return;
    const int first = static_cast<int>(rows_.size());
    // The range is inclusive: adding 3 rows to 5 announces rows 5 to 7. It has to be announced
    // before the vector changes.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.end(), rows.begin(), rows.end());
    endInsertRows();
}

std::vector<int> HDPMetadataPairsController::selectionIndexes() const {
    std::vector<int> selected;
    // selectedRows reports a row only when all its columns are selected, and in no promised order,
    // hence the sort.
    for (const auto& index : selection_.selectedRows()) selected.push_back(index.row());
    std::sort(selected.begin(), selected.end());
    return selected;
}

void HDPMetadataPairsController::setSelectionIndexes(const std::vector<int>& rows) {
    QItemSelection wanted;
    for (const int row : rows) {
        // Rows outside the model are skipped, so indexes remembered from a longer list do no harm.
        if (row < 0 || row >= rowCount()) continue;
        // Both columns are selected, otherwise selectionIndexes would not report the row.
        wanted.select(index(row, kColumnName), index(row, kColumnValue));
    }
    // ClearAndSelect replaces the old selection, so an empty list of rows deselects everything.
    selection_.select(wanted, QItemSelectionModel::ClearAndSelect);
}

int HDPMetadataPairsController::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row, and rows of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HDPMetadataPairsController::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant HDPMetadataPairsController::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    return QString::fromStdString(index.column() == kColumnName ? row->key() : row->value());
}

QVariant HDPMetadataPairsController::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == kColumnName ? QStringLiteral("Name") : QStringLiteral("Value");
}

HDPMetadataWindowController::HDPMetadataWindowController() : window_(std::make_unique<QWidget>()) {
    window_->setObjectName(QStringLiteral("HDPMetadataWindow"));
    window_->setWindowTitle(QStringLiteral("Metadata"));
    window_->resize(420, 360);
    // The model and the table are children of the window, which deletes them; the pointers kept
    // here only borrow them.
    controllerMetadataPairs_ = new HDPMetadataPairsController(window_.get());
    tableView_ = new HDPTransparentTableView(window_.get());
    tableView_->setModel(controllerMetadataPairs_);
    // Must follow setModel, which gives the view a new selection model of its own and would
    // replace this one.
    tableView_->setSelectionModel(controllerMetadataPairs_->selectionModel());
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->verticalHeader()->hide();
    tableView_->horizontalHeader()->setStretchLastSection(true);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tableView_);
}

HDPMetadataWindowController::~HDPMetadataWindowController() = default;

void HDPMetadataWindowController::loadMetadataDictionary(const MetadataDictionary& metadata) {
    auto rows = rowsForMetadataDictionary(metadata);
    // Without a usable file path and URL the previous title and rows stay.
    if (!rows) return;
    // The rows exist only if this key was present and gave a path, so neither `at` nor the
    // dereference below can fail.
    const auto path = relativePathOfFileURL(metadata.at(MetadataKey(cc::kHDFMediaMetadataFileURL)));
    window_->setWindowTitle(QString::fromStdString(std::filesystem::path(*path).filename().string()));
    controllerMetadataPairs_->removeAllArrangedObjects();
    controllerMetadataPairs_->addObjects(*rows);
    controllerMetadataPairs_->setSelectionIndexes({});
}

// Builds the rows in display order without touching the window. An optional entry that is missing
// or has the wrong kind just loses its row.
std::optional<std::vector<std::shared_ptr<HDPMetadataPair>>> HDPMetadataWindowController::rowsForMetadataDictionary(
    const MetadataDictionary& metadata) {
    const auto* filePath = usable(metadata, cc::kHDFMediaMetadataFilePath);
    const auto* fileURL = usable(metadata, cc::kHDFMediaMetadataFileURL);
    // Both entries are required, although the row's text is taken from the URL alone.
    if (filePath == nullptr || fileURL == nullptr) return std::nullopt;
    const auto path = relativePathOfFileURL(*fileURL);
    if (!path) return std::nullopt;

    std::vector<std::shared_ptr<HDPMetadataPair>> rows;
    auto add = [&rows](const std::string& name, const std::string& value) {
        rows.push_back(HDPMetadataPair::pairWithKey(name, value));
    };
    add("File Path", *path);
    if (const auto* v = usable(metadata, cc::kHDFMediaMetadataManufacturer)) add("Manufacturer", displayText(*v));
    if (const auto* v = usable(metadata, cc::kHDFMediaMetadataMediaFormat)) add("Media Format", displayText(*v));
    if (const auto* v = usable(metadata, cc::kHDFMediaMetadataFrameRate)) {
        const auto code = v->unsignedValue();
        // A value that is no unsigned integer becomes the invalid marker, so the validity test
        // also guards the use of *code further down.
        const auto fps = code ? avm::AVMFramesPerSecondsMakeWithFrameRate(*code) : avm::kInvalidFramesPerSeconds;
        // A code that names no rate would print the invalid marker as a rate.
        if (avm::AVMFramesPerSecondsIsValid(fps)) {
            char text[64];
            std::snprintf(text, sizeof text, "%" PRIu64 " / %" PRIu64, fps.frames, fps.nominalSeconds);
            add("Frame Rate", text);
            if ((*code & avm::kAVMFrameRateDropFrameIndicator) != 0) add("Drop Frame", "Yes");
        }
    }
    const auto* start = usable(metadata, cc::kHDFMediaMetadataTextualStartTimecode);
    // This row is added in every case, with a zero timecode when none is given.
    add("Start Timecode", start != nullptr ? displayText(*start) : "00:00:00:00");
    if (const auto* v = usable(metadata, cc::kHDFMediaMetadataDuration)) {
        if (const auto seconds = v->doubleValue()) {
            if (const auto text = durationText(*seconds)) add("Duration", *text);
        }
    }
    if (const auto* v = usable(metadata, cc::kHDFMediaMetadataDimensions)) {
        // The bounds keep the casts to int within range; the casts cut off any fraction.
        if (const auto size = v->sizeValue(); size && std::isfinite(size->width) && std::isfinite(size->height) &&
                                              std::fabs(size->width) < 2.0e9 && std::fabs(size->height) < 2.0e9) {
            char text[64];
            std::snprintf(text, sizeof text, "%d x %d", static_cast<int>(size->width), static_cast<int>(size->height));
            add("Dimensions", text);
        }
    }
    if (const auto* v = usable(metadata, cc::kHDFMediaMetadataSize)) {
        if (const auto bytes = v->unsignedValue()) add("File Size", fileSizeDescriptionFromRawSize(*bytes));
    }
    if (const auto* v = usable(metadata, cc::kAVMColorTransformerMonikerKey)) {
        add("Color Correction File", displayText(*v));
    }
    if (const auto* v = usable(metadata, cc::kHDFMediaMetadataAdditionalMetadata)) {
        if (const auto* additional = v->dictionaryValue()) {
            // The dictionary keeps its keys in ascending order.
            for (const auto& [key, value] : *additional) {
                // These values do not pass through `usable`, so a null one still gets a row, with
                // an empty text.
                add(key.isInteger() ? std::to_string(key.integer()) : key.text(), displayText(value));
            }
        }
    }
    return rows;
}

std::optional<std::string> HDPMetadataWindowController::durationText(double value) {
    // Beyond about 285 years the float below no longer tells hundredths, and beyond the
    // 64-bit range the whole seconds cannot be taken at all.
    if (!std::isfinite(value) || value < 0.0 || value >= 9.0e9) return std::nullopt;
    // The value is finite and not negative here, so the cast rounds down: 3725.5 gives 3725, which
    // splits into 1 hour, 2 minutes and 5 seconds.
    const auto s = static_cast<std::int64_t>(value);
    const float f = static_cast<float>(value) - static_cast<float>(s);
    const std::int64_t h = s / 3600;
    const std::int64_t m = (s % 3600) / 60;
    const std::int64_t r = s % 60;
    // Hundredths are cut, not rounded: 0.5 gives 50 and the text "01:02:05.50", while 0.0625 gives
    // 6, padded to ".06". At zero the fraction is left out.
    const auto c = static_cast<std::int64_t>(f * 100.0f);
    std::string fraction;
    if (c > 0) fraction = "." + twoDigits(c, c < 10);
    // s < 36000 means fewer than ten hours. Hours do not wrap into days: 90000 seconds read
    // "25:00:00".
    return twoDigits(h, s < 36000) + ":" + twoDigits(m, m < 10) + ":" + twoDigits(r, r < 10) + fraction;
}

std::string HDPMetadataWindowController::fileSizeDescriptionFromRawSize(std::uint64_t bytes) {
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    // Units are decimal, so 1500000 bytes start as 1500 KB and become "1.5 MB" after one step. The
    // largest 64-bit size is about 18.4 EB, so the table of units suffices.
    double size = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // Rounded to one decimal: 999.95 KB reads as 1.0 MB, not 1000.0 KB.
    while (size >= 999.95 && unit + 1 < std::size(units)) {
        size /= 1000.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", size, units[unit]);
    return text;
}

std::string HDPMetadataWindowController::displayText(const MetadataValue& value) {
    using Kind = MetadataValue::Kind;
    // The kind picks the accessor, and its result is dereferenced unchecked; a case must therefore
    // use only the accessor that belongs to its kind.
    switch (value.kind()) {
    case Kind::null:
    case Kind::unknown:
        return "";
    case Kind::boolean:
        return *value.boolValue() ? "Yes" : "No";
    case Kind::unsignedInteger:
        return std::to_string(*value.unsignedValue());
    case Kind::signedInteger:
        return std::to_string(*value.signedValue());
    case Kind::real:
        return formatReal(*value.doubleValue());
    case Kind::size: {
        const auto size = *value.sizeValue();
        return formatReal(size.width) + " x " + formatReal(size.height);
    }
    case Kind::text:
        return *value.textValue();
    case Kind::url:
        return value.urlValue()->string();
    case Kind::date:
        return formatReal(value.dateValue()->timeIntervalSinceReferenceDate());
    case Kind::data:
        return std::to_string(value.dataValue()->size()) + " bytes";
    case Kind::list: {
        std::string text;
        for (const auto& item : *value.listValue()) {
            // The separator waits until there is text, so empty items at the front leave no comma.
            // Items are formatted recursively, and nested lists run together into one line.
            if (!text.empty()) text += ", ";
            text += displayText(item);
        }
        return text;
    }
    case Kind::dictionary:
        // Only the number of entries is shown, not their contents.
        return std::to_string(value.dictionaryValue()->size()) + " entries";
    }
    return "";
}

}  // namespace mediorb
