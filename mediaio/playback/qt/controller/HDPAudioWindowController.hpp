#pragma once
// The audio window: the audio tracks of the loaded file, each with its channels, and
// switches for a whole track or single channels while the file plays. Switching a channel
// off mutes its player (silencePlayback); the players keep running silently, so switching
// back on is immediate. A track's check box follows its channels: on while one of them
// plays, off when all are muted.

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace mediorb {

class AVPAudioPlayer;
class HDPAudioTableView;

// One channel row: its name and the player of that channel. The row is where the window
// reads and switches the player's mute, and observers of the row see every switch made
// through it ("channelPlayer.silencePlayback"), on the thread that made it.
class HDPAudioChannelInterface {
public:
    using SilenceObserver = std::function<void(HDPAudioChannelInterface& row)>;
    using ObserverToken = std::uint64_t;

    HDPAudioChannelInterface() = default;
    HDPAudioChannelInterface(const HDPAudioChannelInterface&) = delete;
    HDPAudioChannelInterface& operator=(const HDPAudioChannelInterface&) = delete;

    std::string name() const;
    void setName(const std::string& name);
    std::shared_ptr<AVPAudioPlayer> channelPlayer() const;
    // A new player changes what the row shows: observers are told.
    void setChannelPlayer(std::shared_ptr<AVPAudioPlayer> player);

    // The player's mute; NO without a player.
    bool silencePlayback() const;
    // Mutes or unmutes the player (nothing without one) and tells the observers.
    void setSilencePlayback(bool silence);

    ObserverToken addSilenceObserver(SilenceObserver observer);
    void removeSilenceObserver(ObserverToken token);

private:
    void notify();

    mutable std::mutex mutex_;
    std::string name_;
    std::shared_ptr<AVPAudioPlayer> channelPlayer_;
    std::mutex observersMutex_;
    ObserverToken nextToken_ = 1;
    std::map<ObserverToken, SilenceObserver> observers_;
};

// One track row: its number and name, the state of its check box and its channel rows.
class HDPAudioTracksCollectionInterface {
public:
    static constexpr std::uint64_t kNotFound = static_cast<std::uint64_t>(INT64_MAX);

    std::uint64_t trackNumber() const { return trackNumber_.load(); }
    void setTrackNumber(std::uint64_t number) { trackNumber_.store(number); }
    std::string name() const;
    void setName(const std::string& name);
    bool enabled() const { return enabled_.load(); }
    void setEnabled(bool enabled) { enabled_.store(enabled); }
    std::vector<std::shared_ptr<HDPAudioChannelInterface>> audioChannelInterfaces() const;
    void setAudioChannelInterfaces(std::vector<std::shared_ptr<HDPAudioChannelInterface>> channels);

private:
    std::atomic<std::uint64_t> trackNumber_{kNotFound};
    std::atomic<bool> enabled_{true};
    mutable std::mutex mutex_;
    std::string name_ = "Track";
    std::vector<std::shared_ptr<HDPAudioChannelInterface>> audioChannelInterfaces_;
};

// The track rows as the tracks table shows them (a check box with the track's name), with
// the selection that table uses. Changing a check box stores it in the row's `enabled` and
// then calls the click handler.
class HDPAudioTracksController : public QAbstractTableModel {
public:
    explicit HDPAudioTracksController(QObject* parent = nullptr);

    std::vector<std::shared_ptr<HDPAudioTracksCollectionInterface>> arrangedObjects() const;
    void addObject(std::shared_ptr<HDPAudioTracksCollectionInterface> track);
    QItemSelectionModel* selectionModel() { return &selection_; }
    std::vector<int> selectionIndexes() const;
    void setSelectionIndexes(const std::vector<int>& rows);
    void setCheckBoxClickHandler(std::function<void()> handler) { clicked_ = std::move(handler); }
    // Shows the rows' `enabled` again (after it changed underneath).
    void rowsChanged();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // Read by observers on other threads while the main thread appends.
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<HDPAudioTracksCollectionInterface>> tracks_;
    QItemSelectionModel selection_;
    std::function<void()> clicked_;
};

// The channel rows of the first selected track: a check box (on = the channel plays) with
// the channel's name.
class HDPAudioChannelsController : public QAbstractTableModel {
public:
    explicit HDPAudioChannelsController(HDPAudioTracksController* tracks, QObject* parent = nullptr);

    std::vector<std::shared_ptr<HDPAudioChannelInterface>> arrangedObjects() const;
    // Follows the tracks' selection and their channels' mute.
    void reload();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    HDPAudioTracksController* tracks_;
    std::vector<std::shared_ptr<HDPAudioChannelInterface>> channels_;
};

class HDPAudioWindowController {
public:
    HDPAudioWindowController();
    ~HDPAudioWindowController();
    HDPAudioWindowController(const HDPAudioWindowController&) = delete;
    HDPAudioWindowController& operator=(const HDPAudioWindowController&) = delete;

    QWidget* window() const { return window_.get(); }
    HDPAudioTracksController* trackInterfacesController() const { return trackInterfacesController_; }
    HDPAudioChannelsController* channelInterfacesController() const { return channelInterfacesController_; }
    HDPAudioTableView* tableAudioTracks() const { return tableAudioTracks_; }
    HDPAudioTableView* tableAudioChannels() const { return tableAudioChannels_; }

    // Appends a track row "Track <n>" with one channel row "Channel <i + 1>" per player;
    // players whose position is not in selectedChannels start muted. On the main thread.
    void addTrackRepresentationForAudioTrackNumber(std::uint64_t trackNumber,
                                                   const std::vector<std::shared_ptr<AVPAudioPlayer>>& players,
                                                   const std::set<std::size_t>& selectedChannels);
    // The track check box's action: once the box's state is stored in `enabled` (the work
    // waits on the main queue for that), every channel of every selected track is muted
    // or unmuted to match its track.
    void trackEnabledButtonClicked();

    // A channel row's mute changed: the check box of every track holding it follows.
    void channelSilenceStateChanged(const HDPAudioChannelInterface& channel);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<QWidget> window_;
    HDPAudioTracksController* trackInterfacesController_ = nullptr;      // owned by window_
    HDPAudioChannelsController* channelInterfacesController_ = nullptr;  // owned by window_
    HDPAudioTableView* tableAudioTracks_ = nullptr;                      // owned by window_
    HDPAudioTableView* tableAudioChannels_ = nullptr;                    // owned by window_
};

}  // namespace mediorb
