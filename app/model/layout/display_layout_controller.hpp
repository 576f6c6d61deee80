#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/connection/pending_receiver.hpp"
#include "app/model/host_state_publisher.hpp"
#include "app/model/layout/calibration_layout_transaction.hpp"
#include "app/model/layout/calibration_primary.hpp"
#include "app/model/layout/display_topology_snapshot.hpp"
#include "app/model/layout/speaker_display_placement_outcome.hpp"
#include "app/model/seams/stream_layout_seam.hpp"
#include "app/model/video/stream_rebuild.hpp"
#include "app/model/video/video_stream_session.hpp"
#include "core/display/display_layout.hpp"
#include "core/layout/display_mode_catalog.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/uuid.hpp"
#include "hostkit/display/display_topology.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "hostkit/settings/user_defaults.hpp"

namespace quorvel {

class CalibrationLayoutTransactions;
class CalibrationMarkers;
class DisplayAppearanceEdits;
class DisplayArrangementEdits;
class DisplayLayoutPersistence;
class DisplayLayoutRefresh;
class DisplayModeSelection;
class DisplayRows;
class DisplayTopologyChange;
class PresentationModeTransition;
class SpeakerDisplayPlacement;

// Keeps the receivers' virtual displays arranged beside the computer's own
// monitors: every change of the arrangement ends in refreshDisplayLayout(),
// which reads the monitors, repairs what no longer fits, applies the origins,
// publishes and saves the rows. It reacts to another client's monitor change
// through the topology's change handler, keeps the saved layouts and the two
// calibration markers that tell recorded work whether the arrangement
// changed under it. Main actor only.
class DisplayLayoutController final : public StreamLayoutSeam,
                                      public std::enable_shared_from_this<DisplayLayoutController> {
public:
    struct Services {
        MainActor& mainActor;
        UserDefaults& defaults;
        // The computer's monitors; the main display alone of `runtime` when
        // absent.
        std::shared_ptr<DisplayTopology> topology;
        const VirtualDisplayRuntime& runtime;
        // The receivers' virtual displays; without it no display is arranged.
        VirtualDisplayManager* displays = nullptr;
    };
    // What the layout asks of the other controllers for its own work. Main
    // actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual DeviceID hostID() const = 0;
        virtual void releaseRemoteTouchLease() = 0;
        // The cursor overlay of every receiver with a cursor sender.
        virtual void sendCursorOverlayConfigurations() = 0;
        // Rebinds every stream's capture after the monitors changed.
        virtual void scheduleDisplayTopologyCaptureRefresh() = 0;
        // A running camera calibration, a pending application and the
        // proposal give way to a monitor change.
        virtual void cancelCalibrationFlows() = 0;
        virtual bool headPointerFocusEnabled() const = 0;
        virtual void resetHeadPointerFocus(const std::string& status) = 0;
        // The receiver's video is active and no stream work runs for it nor
        // a capture refresh for all.
        virtual bool streamSettledForEdit(const DeviceID& receiver) const = 0;
        // Sends `displayAppearance` through the receiver's pairing session
        // when the receiver is still connected.
        virtual void sendDisplayAppearance(const DisplayAppearanceConfiguration& appearance) = 0;
        // The surface of the receiver's settings that last showed a first
        // frame; none before its first.
        virtual std::optional<StreamSurfaceFingerprint> knownGoodStreamSurface(
            const DeviceID& receiver) const = 0;
        // A change of the receiver's stream settings is in flight: its
        // fallback is kept until the new settings show a picture or fail.
        virtual bool hasStreamSettingRollback(const DeviceID& receiver) const = 0;
    };

    // What a presentation switch asks. Main actor only.
    class PresentationDelegate {
    public:
        virtual ~PresentationDelegate() = default;
        // A speaker test or a synchronized pulse runs.
        virtual bool speakerTestActive() const = 0;
        // A camera calibration runs or its application waits.
        virtual bool cameraCalibrationActive() const = 0;
        // No stream work runs for the receiver nor a capture refresh for
        // all, and its settings have shown a first frame.
        virtual bool streamSettledForPresentation(const DeviceID& receiver) const = 0;
        // None without a stream.
        virtual std::shared_ptr<VideoStreamSession> streamSession(
            const DeviceID& receiver) const = 0;
        // The receiver's description from its record; none without one.
        virtual std::optional<ReceiverDescriptor> receiverDescriptor(
            const DeviceID& receiver) const = 0;
        virtual void reconcileRemoteInputGrants() = 0;
        // A fresh grant; the revocation tells the receiver.
        virtual void issueInputGrant(const DeviceID& receiver) = 0;
        virtual void revokeInputGrantWithNotice(const DeviceID& receiver) = 0;
        virtual void setCaptureTuningPaused(const DeviceID& receiver, bool paused) = 0;
        virtual void sendCursorOverlayConfiguration(const DeviceID& receiver) = 0;
    };

    // What the resolution, the quality cap and a changed description or
    // setting ask. Main actor only.
    class SettingsDelegate {
    public:
        virtual ~SettingsDelegate() = default;
        // What the resolution and the quality cap ask.
        // The receiver's record; null without one.
        virtual const PendingReceiver* receiverRecord(const DeviceID& receiver) const = 0;
        virtual void updatePending(const DeviceID& receiver,
                                   const std::function<void(PendingReceiver&)>& edit) = 0;
        // Keeps the settings that last showed a first frame as the one
        // fallback and opens the calibration layout transaction.
        virtual void beginStreamSettingsChange(const DeviceID& receiver) = 0;

        // What a changed description or setting asks.
        // Stops every acoustic measurement the receiver takes part in, each
        // with its flow's text.
        virtual void stopMeasurementsOfReceiver(const DeviceID& receiver) = 0;
        // A camera calibration of the receiver's display ends; a proposal
        // that places it is withdrawn with its pending application.
        virtual void dropCalibrationWorkOfDisplay(const DeviceID& receiver) = 0;
        // A rebuild of the receiver's stream is in flight.
        virtual bool hasStreamReconfiguration(const DeviceID& receiver) const = 0;
        // The two halves of the rebuild (the video streams' teardown).
        virtual StreamRebuild detachStreamForRebuild(const DeviceID& receiver) = 0;
        virtual void startStreamRebuild(const DeviceID& receiver, StreamRebuild rebuild) = 0;
        // A camera calibration runs (a pending application does not count).
        virtual bool cameraCalibrationRunning() const = 0;
        // A proposal waits for its displays' surface confirmations.
        virtual bool calibrationApplicationPending() const = 0;
        // A new receiver display's stream starts: a running camera
        // calibration and a confirmation in progress give way.
        virtual void cancelCalibrationForNewDisplay() = 0;
    };

    static std::shared_ptr<DisplayLayoutController> create(Services services,
                                                           HostStatePublisher& publisher,
                                                           Delegate& delegate,
                                                           PresentationDelegate& presentation,
                                                           SettingsDelegate& settings);
    ~DisplayLayoutController() override;
    DisplayLayoutController(const DisplayLayoutController&) = delete;
    DisplayLayoutController& operator=(const DisplayLayoutController&) = delete;

    const DisplayLayout& layout() const;
    // The computer's monitors as this layout reads them: whoever places
    // displays beside them must read the same ones.
    const std::shared_ptr<DisplayTopology>& topology() const { return services_.topology; }
    const std::vector<PhysicalDisplaySnapshot>& physicalDisplayTopology() const;
    bool managedVirtualDisplayWasPrimary() const;
    const Uuid& calibrationLayoutGeneration() const;
    const Uuid& calibrationValidityGeneration() const;
    DisplayLayoutPersistence& persistence();
    // The main display as a saved calibration names it, now.
    CalibrationPrimary currentCalibrationPrimary() const;

    // The computer's monitors changed; never throws, ends in one status line
    // or none when nothing changed.
    void handleDisplayTopologyChange();
    // Throws a calibration away everywhere: rows, saved layouts, markers.
    void invalidateCalibration();
    // The layout is the main display alone.
    void resetToMainDisplay();
    // The model stopped: the transactions go, the markers are renewed and
    // the layout is the main display alone.
    void stop();
    // The receiver was disconnected or cleaned up: its transaction and its
    // presentation switch go.
    void receiverRemoved(const DeviceID& receiver);
    void removeCalibrationLayoutTransaction(const DeviceID& receiver);
    const std::map<DeviceID, CalibrationLayoutTransaction>& calibrationLayoutTransactions() const;

    // Switches a receiver's display between extending the computer and
    // mirroring its main display; the outcome is a status line.
    void changePresentationMode(const DeviceID& receiver, DisplayPresentationMode mode);
    bool hasPresentationModeTransition(const DeviceID& receiver) const;
    // Some receiver's switch runs: its capture moves between displays.
    bool hasAnyPresentationModeTransition() const;
    // Replaces the status text of the receiver's row when it differs.
    void updateConnectedDisplayStatus(const DeviceID& receiver, const std::string& text);

    // The user's edits of one display's place. Each refreshes, puts the
    // previous values back when the refresh fails, and reports in the status
    // line. validateDisplayEdit has set the refusal text when it answers
    // false.
    bool validateDisplayEdit(const DeviceID& receiver, const std::string& feature);
    void moveDisplay(const DeviceID& receiver, DisplayEdge edge);
    // Steps in points; the page sends 50-point nudges.
    void setDisplayFineOffset(std::int64_t horizontal, std::int64_t vertical,
                              const DeviceID& receiver);
    void resetDisplayPlacement(const DeviceID& receiver);

    // The receiver's description, mode or quality profile changed: the
    // measurements it takes part in stop, calibration work with its display
    // goes, and its display and stream are rebuilt from the record, which
    // now holds `descriptor`. A change while a rebuild is in flight only
    // updates the record: the rebuild starts from it. Never throws; every
    // outcome is a status line.
    void handleDisplayConfigurationChange(const DeviceID& receiver,
                                          const ReceiverDescriptor& descriptor);

    // The modes the receiver and its quality profile allow, in the
    // catalog's order; none without a description.
    std::vector<DisplayModeOption> displayModeOptions(const DeviceID& receiver) const;
    // The user's choice of one of them, and of the quality cap; each
    // rebuilds the stream when the running display differs.
    void setReceiverDisplayMode(const DeviceID& receiver, const DisplayMode& mode);
    void setQualityCap(StreamQualityProfile profile, const DeviceID& receiver);

    // The stereo pair's displays to the edges a confirmed speaker
    // identification decided. A rejected decision changes nothing and
    // reports missingDisplayRow.
    SpeakerDisplayPlacementOutcome placeDisplaysAtSpeakerPositions(
        const SpeakerDisplayPlacementDecision& decision,
        SpeakerDisplayPlacementOverwritePolicy policy);

    // The appearance edits: one field a step at a time, held at its range,
    // then published, saved and sent; the reset gives the neutral
    // appearance.
    void setDisplayPanelBrightness(std::optional<double> value, const DeviceID& receiver);
    void increaseDisplayBrightness(const DeviceID& receiver);
    void decreaseDisplayBrightness(const DeviceID& receiver);
    void increaseDisplayContrast(const DeviceID& receiver);
    void decreaseDisplayContrast(const DeviceID& receiver);
    void increaseDisplaySaturation(const DeviceID& receiver);
    void decreaseDisplaySaturation(const DeviceID& receiver);
    void warmDisplayWhitePoint(const DeviceID& receiver);
    void coolDisplayWhitePoint(const DeviceID& receiver);
    void resetDisplayAppearance(const DeviceID& receiver);

    // StreamLayoutSeam.
    SavedDisplayPlacement savedDisplayLayout(const DeviceID& receiver,
                                             DisplayEdge defaultEdge) const override;
    DisplayAppearanceConfiguration savedDisplayAppearance(const DeviceID& receiver) const override;
    void refreshDisplayLayout(const StreamLayoutRefresh& options) override;
    void saveDisplayLayout(const DeviceID& receiver) override;
    void saveQualityProfile(StreamQualityProfile profile, const DeviceID& receiver) override;
    void saveDisplayMode(const DisplayMode& mode, const DeviceID& receiver) override;
    void cancelCalibrationForNewDisplay() override;
    bool hasCalibrationLayoutTransaction(const DeviceID& receiver) const override;
    bool hasAnyCalibrationLayoutTransaction() const override;
    void beginCalibrationLayoutTransaction(const DeviceID& receiver) override;
    void finishCalibrationLayoutTransaction(const DeviceID& receiver, const DisplayMode& mode,
                                            const DisplaySize& nativeSurface) override;
    void confirmCalibrationLayoutTransaction(const DeviceID& receiver) override;
    void renewCalibrationLayoutGeneration() override;
    // An applied calibration: every recorded arrangement and calibration
    // is stale from here on.
    void renewCalibrationGenerations();
    void cancelPresentationModeTransition(const DeviceID& receiver) override;

private:
    struct PassKey {};

public:
    DisplayLayoutController(PassKey, Services services, HostStatePublisher& publisher,
                            Delegate& delegate, PresentationDelegate& presentation,
                            SettingsDelegate& settings);

private:
    Services services_;
    SettingsDelegate& settings_;
    // The parts, each over the ones declared before it.
    std::unique_ptr<DisplayLayoutPersistence> persistence_;
    std::unique_ptr<DisplayRows> rows_;
    std::unique_ptr<CalibrationMarkers> markers_;
    std::unique_ptr<CalibrationLayoutTransactions> transactions_;
    std::unique_ptr<DisplayLayoutRefresh> refresh_;
    std::unique_ptr<DisplayTopologyChange> topologyChange_;
    std::unique_ptr<DisplayArrangementEdits> arrangementEdits_;
    std::unique_ptr<DisplayAppearanceEdits> appearanceEdits_;
    std::unique_ptr<DisplayModeSelection> modeSelection_;
    std::unique_ptr<SpeakerDisplayPlacement> speakerPlacement_;
    std::unique_ptr<PresentationModeTransition> presentationTransition_;
};

}  // namespace quorvel
