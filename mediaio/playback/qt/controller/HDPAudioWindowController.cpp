/*
 * Fills a window with two linked tables, audio tracks on the left and the selected track's
 * channels on the right, whose check boxes turn the channels' sound on and off. A channel row
 * passes its state to its player and then tells its observers; the window observes the rows it
 * creates, derives each track's tick from its channels and refreshes both tables. A tick on a
 * track goes the other way, through the main queue to the channels of the selected tracks.
 * Observers may run on other threads and reach the window only through a shared, locked state.
 */
#include "controller/HDPAudioWindowController.hpp"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include "outside/foundation/MainQueue.hpp"
#include "playback/AVPAudioPlayer.hpp"
#include "window/HDPTransparentTableView.hpp"

namespace mediorb {

namespace {

// Qt promises no order for the selected rows, so they are sorted: rows picked as 3 then 1 come
// back as 1, 3, and the first entry is the topmost row.
std::vector<int> selectedRows(const QItemSelectionModel& selection) {
    std::vector<int> rows;
    for (const auto& index : selection.selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Runs the work on the thread of the object, at once when that is this thread; dropped when
// the object is gone before the work comes up.
void onThreadOf(QObject* object, std::function<void()> work) {
    // Work done at once runs inside whatever locks the caller holds; queued work runs later,
    // without them.
    if (QThread::currentThread() == object->thread()) work();
    else QMetaObject::invokeMethod(object, std::move(work), Qt::QueuedConnection);
}

}  // namespace

// ---- Channel rows ----

std::string HDPAudioChannelInterface::name() const {
    // The name is copied out under the lock, so a reader on another thread holds no reference to a
    // string being replaced.
    std::lock_guard lock(mutex_);
    return name_;
}

void HDPAudioChannelInterface::setName(const std::string& name) {
    std::lock_guard lock(mutex_);
    name_ = name;
}

std::shared_ptr<AVPAudioPlayer> HDPAudioChannelInterface::channelPlayer() const {
    std::lock_guard lock(mutex_);
    return channelPlayer_;
}

void HDPAudioChannelInterface::setChannelPlayer(std::shared_ptr<AVPAudioPlayer> player) {
    {
        std::lock_guard lock(mutex_);
        channelPlayer_ = std::move(player);
    }
    // Told after the lock is released, because observers read the row back through the same mutex.
    // A new player can bring another silence state, so it counts as a change.
    notify();
}

// A row without a player reports that it is not silenced, so its box shows ticked and its track
// counts it as playing.
bool HDPAudioChannelInterface::silencePlayback() const {
    // The shared pointer keeps this player alive through the call even if another thread sets a
    // different one meanwhile.
    const auto player = channelPlayer();
    return player ? player->silencePlayback() : false;
}

void HDPAudioChannelInterface::setSilencePlayback(bool silence) {
    const auto player = channelPlayer();
    // Without a player the wish is not remembered, and no observer is told.
    if (!player) return;
    player->setSilencePlayback(silence);
    notify();
}

HDPAudioChannelInterface::ObserverToken HDPAudioChannelInterface::addSilenceObserver(SilenceObserver observer) {
    std::lock_guard lock(observersMutex_);
    const auto token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void HDPAudioChannelInterface::removeSilenceObserver(ObserverToken token) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(token);
}

void HDPAudioChannelInterface::notify() {
    // Called without the lock, so that an observer may add or remove observers.
    std::vector<SilenceObserver> observers;
    {
        // An observer removed after this copy is made can still be called once. The window's
        // observers allow for that by checking the alive flag.
        std::lock_guard lock(observersMutex_);
        for (const auto& [token, observer] : observers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer(*this);
}

// ---- Track rows ----

std::string HDPAudioTracksCollectionInterface::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void HDPAudioTracksCollectionInterface::setName(const std::string& name) {
    std::lock_guard lock(mutex_);
    name_ = name;
}

std::vector<std::shared_ptr<HDPAudioChannelInterface>> HDPAudioTracksCollectionInterface::audioChannelInterfaces() const {
    std::lock_guard lock(mutex_);
    return audioChannelInterfaces_;
}

void HDPAudioTracksCollectionInterface::setAudioChannelInterfaces(
    std::vector<std::shared_ptr<HDPAudioChannelInterface>> channels) {
    std::lock_guard lock(mutex_);
    audioChannelInterfaces_ = std::move(channels);
}

// ---- Tracks table ----

HDPAudioTracksController::HDPAudioTracksController(QObject* parent) : QAbstractTableModel(parent), selection_(this) {}

std::vector<std::shared_ptr<HDPAudioTracksCollectionInterface>> HDPAudioTracksController::arrangedObjects() const {
    std::lock_guard lock(mutex_);
    return tracks_;
}

void HDPAudioTracksController::addObject(std::shared_ptr<HDPAudioTracksCollectionInterface> track) {
    // The new track goes last, so its row is the count before it is added: with two tracks
    // present, row 2 is announced.
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    {
        // The lock covers the append alone. endInsertRows makes the channels table reload, and
        // that takes this lock again through arrangedObjects.
        std::lock_guard lock(mutex_);
        tracks_.push_back(std::move(track));
    }
    endInsertRows();
}

std::vector<int> HDPAudioTracksController::selectionIndexes() const { return selectedRows(selection_); }

void HDPAudioTracksController::setSelectionIndexes(const std::vector<int>& rows) {
    QItemSelection wanted;
    for (const int row : rows) {
        // Rows outside the table are dropped; if none are left, the selection is cleared.
        if (row >= 0 && row < rowCount()) wanted.select(index(row, 0), index(row, 0));
    }
    selection_.select(wanted, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Makes the views read the ticks again after the tracks' flags changed elsewhere. With three
// tracks the range is rows 0 to 2; an empty table has no valid index to name, so nothing is sent.
void HDPAudioTracksController::rowsChanged() {
    const int rows = rowCount();
    if (rows > 0) emit dataChanged(index(0, 0), index(rows - 1, 0), {Qt::CheckStateRole});
}

int HDPAudioTracksController::rowCount(const QModelIndex& parent) const {
    // The table is flat: in Qt's models a valid parent asks for the children of a cell, and there
    // are none.
    if (parent.isValid()) return 0;
    std::lock_guard lock(mutex_);
    return static_cast<int>(tracks_.size());
}

int HDPAudioTracksController::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant HDPAudioTracksController::data(const QModelIndex& index, int role) const {
    // The bounds check and the access use one copy of the list, so a track added meanwhile cannot
    // come between them.
    const auto tracks = arrangedObjects();
    if (!index.isValid() || index.row() >= static_cast<int>(tracks.size())) return {};
    const auto& track = tracks[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) return QString::fromStdString(track->name());
    if (role == Qt::CheckStateRole) return track->enabled() ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool HDPAudioTracksController::setData(const QModelIndex& index, const QVariant& value, int role) {
    const auto tracks = arrangedObjects();
    if (!index.isValid() || role != Qt::CheckStateRole || index.row() >= static_cast<int>(tracks.size())) return false;
    // The flag must be set before the click handler runs, since the handler's work reads it to
    // decide whether to silence the channels.
    tracks[static_cast<std::size_t>(index.row())]->setEnabled(value.toInt() == Qt::Checked);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    if (clicked_) clicked_();
    return true;
}

Qt::ItemFlags HDPAudioTracksController::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

// ---- Channels table ----

HDPAudioChannelsController::HDPAudioChannelsController(HDPAudioTracksController* tracks, QObject* parent)
    : QAbstractTableModel(parent), tracks_(tracks) {
    // A change of selection picks another track's channels, so the rows are fetched anew.
    QObject::connect(tracks_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { reload(); });
    QObject::connect(tracks_, &QAbstractItemModel::rowsInserted, this, [this] { reload(); });
}

std::vector<std::shared_ptr<HDPAudioChannelInterface>> HDPAudioChannelsController::arrangedObjects() const {
    // Read without a lock, unlike the list of tracks, so this list belongs to the thread the model
    // lives on.
    return channels_;
}

void HDPAudioChannelsController::reload() {
    std::vector<std::shared_ptr<HDPAudioChannelInterface>> channels;
    const auto selected = tracks_->selectionIndexes();
    const auto tracks = tracks_->arrangedObjects();
    // With several tracks selected, the topmost one supplies the channels; with none, the table
    // becomes empty.
    if (!selected.empty() && selected.front() < static_cast<int>(tracks.size())) {
        channels = tracks[static_cast<std::size_t>(selected.front())]->audioChannelInterfaces();
    }
    // The number of rows may change completely, so the swap is wrapped in a model reset, which
    // makes the views discard their old indexes.
    beginResetModel();
    channels_ = std::move(channels);
    endResetModel();
}

int HDPAudioChannelsController::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(channels_.size());
}

int HDPAudioChannelsController::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant HDPAudioChannelsController::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& channel = channels_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) return QString::fromStdString(channel->name());
    // The tick means the channel sounds, the opposite of the silence flag it is read from.
    if (role == Qt::CheckStateRole) return channel->silencePlayback() ? Qt::Unchecked : Qt::Checked;
    return {};
}

bool HDPAudioChannelsController::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::CheckStateRole || index.row() >= rowCount()) return false;
    // Unticking passes true and silences the player. The row's observers run inside this call, so
    // the track's flag is already updated when the cell is announced below.
    channels_[static_cast<std::size_t>(index.row())]->setSilencePlayback(value.toInt() != Qt::Checked);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags HDPAudioChannelsController::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

// ---- The window ----

// What observers on other threads and work waiting on the main queue reach: the tables
// while the controller lives.
struct HDPAudioWindowController::State {
    // Held through a whole observer call, so the destructor waits for one in progress. It is not
    // recursive: code that notifies rows must not run while its own thread holds it.
    std::mutex mutex;
    bool alive = true;
    HDPAudioWindowController* controller = nullptr;
    // Every observation made, to be given back when the controller goes.
    std::vector<std::pair<std::weak_ptr<HDPAudioChannelInterface>, HDPAudioChannelInterface::ObserverToken>>
        observations;
};

HDPAudioWindowController::HDPAudioWindowController()
    : state_(std::make_shared<State>()), window_(std::make_unique<QWidget>()) {
    state_->controller = this;
    window_->setObjectName(QStringLiteral("HDPAudioWindow"));
    window_->setWindowTitle(QStringLiteral("Audio"));
    window_->resize(420, 280);
    trackInterfacesController_ = new HDPAudioTracksController(window_.get());
    channelInterfacesController_ = new HDPAudioChannelsController(trackInterfacesController_, window_.get());
    tableAudioTracks_ = new HDPAudioTableView(window_.get());
    tableAudioTracks_->setObjectName(QStringLiteral("tableAudioTracks"));
    tableAudioTracks_->setModel(trackInterfacesController_);
    // Must follow setModel, which gives the view a selection model of its own. Sharing the
    // controller's makes clicks in the table drive the channels table.
    tableAudioTracks_->setSelectionModel(trackInterfacesController_->selectionModel());
    tableAudioChannels_ = new HDPAudioTableView(window_.get());
    tableAudioChannels_->setObjectName(QStringLiteral("tableAudioChannels"));
    tableAudioChannels_->setModel(channelInterfacesController_);
    for (auto* table : {tableAudioTracks_, tableAudioChannels_}) {
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        // This turns off text editors only; ticks still reach setData because the cells are
        // user-checkable.
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->verticalHeader()->hide();
        table->horizontalHeader()->hide();
        table->horizontalHeader()->setStretchLastSection(true);
    }
    tableAudioTracks_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* layout = new QHBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tableAudioTracks_);
    layout->addWidget(tableAudioChannels_);
    trackInterfacesController_->setCheckBoxClickHandler([this] { trackEnabledButtonClicked(); });
}

// Taking the lock waits out an observer call on another thread. One that starts later finds alive
// false and returns before it touches the controller.
HDPAudioWindowController::~HDPAudioWindowController() {
    std::lock_guard lock(state_->mutex);
    state_->alive = false;
    state_->controller = nullptr;
    for (const auto& [row, token] : state_->observations) {
        // Rows can outlive the window, so they are held weakly and those already gone are skipped.
        // The row's observer lock is taken inside this one; notify calls observers without it, so
        // the order is not reversed elsewhere.
        if (const auto channel = row.lock()) channel->removeSilenceObserver(token);
    }
    state_->observations.clear();
}

void HDPAudioWindowController::addTrackRepresentationForAudioTrackNumber(
    std::uint64_t trackNumber, const std::vector<std::shared_ptr<AVPAudioPlayer>>& players,
    const std::set<std::size_t>& selectedChannels) {
    auto track = std::make_shared<HDPAudioTracksCollectionInterface>();
    track->setTrackNumber(trackNumber);
    // Large enough for either label: "Channel " and the 20 digits of the largest 64-bit number
    // take 28 characters and the closing zero.
    char name[40];
    std::snprintf(name, sizeof name, "Track %llu", static_cast<unsigned long long>(trackNumber));
    track->setName(name);

    std::vector<std::shared_ptr<HDPAudioChannelInterface>> channels;
    for (std::size_t i = 0; i < players.size(); ++i) {
        auto channel = std::make_shared<HDPAudioChannelInterface>();
        channel->setChannelPlayer(players[i]);
        std::snprintf(name, sizeof name, "Channel %zu", i + 1);
        channel->setName(name);
        // Selected channels are counted from 0 but named from 1: with two players and the
        // selection {0}, Channel 1 sounds and Channel 2 is silenced.
        channel->setSilencePlayback(selectedChannels.count(i) == 0);
        const std::weak_ptr<State> weakState = state_;
        // Added after the player and its silence were set, so filling in the row does not call
        // back into the window.
        const auto token = channel->addSilenceObserver([weakState](HDPAudioChannelInterface& row) {
            const auto state = weakState.lock();
            if (!state) return;
            std::lock_guard lock(state->mutex);
            if (state->alive) state->controller->channelSilenceStateChanged(row);
        });
        {
            std::lock_guard lock(state_->mutex);
            state_->observations.emplace_back(channel, token);
        }
        channels.push_back(std::move(channel));
    }
    track->setAudioChannelInterfaces(std::move(channels));
    trackInterfacesController_->addObject(std::move(track));
}

void HDPAudioWindowController::trackEnabledButtonClicked() {
    const std::weak_ptr<State> weakState = state_;
    // By the time this runs the window may be gone, so the work carries only a weak reference to
    // the state.
    outside::foundation::MainQueue::shared().async([weakState] {
        const auto state = weakState.lock();
        if (!state) return;
        HDPAudioTracksController* tracksController = nullptr;
        {
            // Released again before the channels are changed: each change calls the window's
            // observer on this thread, which locks the same mutex.
            std::lock_guard lock(state->mutex);
            if (!state->alive) return;
            tracksController = state->controller->trackInterfacesController_;
        }
        // On the main thread, where the controller also ends, so it stays while this runs.
        const auto tracks = tracksController->arrangedObjects();
        for (const int row : tracksController->selectionIndexes()) {
            if (row >= static_cast<int>(tracks.size())) continue;
            const auto& track = tracks[static_cast<std::size_t>(row)];
            // Read once, before the loop, because the observer rewrites the flag after each
            // channel. When a disabled track has two sounding channels, silencing the first sets
            // the flag back to true, as the second still plays; silencing the second makes it
            // false.
            const bool silence = !track->enabled();
            for (const auto& channel : track->audioChannelInterfaces()) channel->setSilencePlayback(silence);
        }
    });
}

// Runs on the thread that changed the row, with the state's mutex held by the observer.
void HDPAudioWindowController::channelSilenceStateChanged(const HDPAudioChannelInterface& channel) {
    for (const auto& track : trackInterfacesController_->arrangedObjects()) {
        const auto channels = track->audioChannelInterfaces();
        const bool holds = std::any_of(channels.begin(), channels.end(),
                                       [&channel](const auto& row) { return row.get() == &channel; });
        if (!holds) continue;
        // One sounding channel is enough to keep the track ticked; it is unticked once the last
        // one is silenced.
        const bool onePlays = std::any_of(channels.begin(), channels.end(),
                                          [](const auto& row) { return !row->silencePlayback(); });
        track->setEnabled(onePlays);
    }
    auto* tracks = trackInterfacesController_;
    auto* channels = channelInterfacesController_;
    // Both models are children of the window and share its thread, so one hop serves both. All
    // ticks are refreshed, since the changed row may or may not be in the channels table now.
    onThreadOf(tracks, [tracks, channels] {
        tracks->rowsChanged();
        const int rows = channels->rowCount();
        if (rows > 0) emit channels->dataChanged(channels->index(0, 0), channels->index(rows - 1, 0), {Qt::CheckStateRole});
    });
}

}  // namespace mediorb
