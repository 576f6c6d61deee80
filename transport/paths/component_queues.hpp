#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/support/uuid.hpp"

namespace quorvel {

// The labels of the components' serial queues, on both sides of a
// connection: a long-lived component runs on a queue of its own, one per
// instance, which whoever makes it creates with this label (all instances of a
// type share it). The host never makes the receiver side's (the advertiser,
// the receiver's pairing session, the USB control receiver and every
// `*.receiver`), nor `audio.capture` (`SystemAudioCaptureSource`, which it does
// not run), nor `encoder` (the encoder's own thread, not a queue); queues it
// makes that are not listed here (the sound server, the process tap, the
// computer's own playback, capture samples, stream timers, the USB browser's
// client, remote-input injection) take their labels where they are made.
// Media and input paths run user-interactive; only the one-off start-up of the
// audio process tap runs user-initiated; discovery, pairing and USB at the
// default class.
enum class QueueQualityOfService { defaultClass, userInitiated, userInteractive };

struct ComponentQueue {
    std::string_view label;
    QueueQualityOfService qualityOfService;
    std::string_view component;
};

namespace component_queues {

using QoS = QueueQualityOfService;

inline constexpr ComponentQueue discoveryBrowser{"app.quorvel.discovery.browser", QoS::defaultClass,
                                                 "ReceiverBrowser"};
inline constexpr ComponentQueue discoveryAdvertiser{"app.quorvel.discovery.advertiser",
                                                    QoS::defaultClass, "ReceiverAdvertiser"};
inline constexpr ComponentQueue pairingHost{"app.quorvel.pairing.host", QoS::defaultClass,
                                            "HostPairingSession"};
inline constexpr ComponentQueue pairingReceiver{"app.quorvel.pairing.receiver", QoS::defaultClass,
                                                "ReceiverPairingSession"};
inline constexpr ComponentQueue usbReceiver{"app.quorvel.usb.receiver", QoS::defaultClass,
                                            "USBControlReceiver"};
inline constexpr ComponentQueue usbMuxClient{"app.quorvel.usbmux.client", QoS::defaultClass,
                                             "USBMuxClient"};
inline constexpr ComponentQueue usbMuxBrowser{"app.quorvel.usbmux.browser", QoS::defaultClass,
                                              "USBMuxDeviceBrowser"};

inline constexpr std::array<ComponentQueue, 16> mediaQueues = {{
    {"app.quorvel.cursor.sender", QoS::userInteractive, "CursorDatagramSender"},
    {"app.quorvel.cursor.usb.sender", QoS::userInteractive, "FramedCursorSender"},
    {"app.quorvel.cursor.receiver", QoS::userInteractive, "CursorDatagramReceiver"},
    {"app.quorvel.cursor.usb.receiver", QoS::userInteractive, "FramedCursorReceiver"},
    {"app.quorvel.audio.sender", QoS::userInteractive, "ProgramAudioDatagramSender"},
    {"app.quorvel.audio.usb.sender", QoS::userInteractive, "FramedProgramAudioSender"},
    {"app.quorvel.audio.receiver", QoS::userInteractive, "ProgramAudioDatagramReceiver"},
    {"app.quorvel.audio.usb.receiver", QoS::userInteractive, "FramedProgramAudioReceiver"},
    {"app.quorvel.video.sender", QoS::userInteractive, "VideoDatagramSender"},
    {"app.quorvel.video.usb.sender", QoS::userInteractive, "FramedVideoSender"},
    {"app.quorvel.video.receiver", QoS::userInteractive, "VideoDatagramReceiver"},
    {"app.quorvel.video.usb.receiver", QoS::userInteractive, "FramedVideoReceiver"},
    {"app.quorvel.encoder", QoS::userInteractive, "LowLatencyVideoEncoder"},
    {"app.quorvel.audio.broadcast", QoS::userInteractive, "ProgramAudioBroadcaster"},
    {"app.quorvel.audio.capture", QoS::userInteractive, "SystemAudioCaptureSource"},
    {"app.quorvel.audio.process-tap-startup", QoS::userInitiated, "MacProcessAudioIsolationGuard"},
}};

// Each control connection's queue ends in a UUID of its own.
inline std::string controlConnectionLabel(const Uuid& connection) {
    return "app.quorvel.control." + connection.uuidString();
}
inline constexpr QueueQualityOfService controlConnectionQualityOfService = QoS::userInteractive;

}  // namespace component_queues
}  // namespace quorvel
