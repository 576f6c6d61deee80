/*
 * Keeps the recovery record as one small JSON object on disk. Saving leaves out identifiers that
 * are not set and hands the text to an atomic replacement; loading turns missing keys back into
 * unset or empty fields, so a partial object still reads. The store holds nothing but the path, so
 * each call works on what the disk holds at that moment.
 */
#include "hostkit/audio/sound_server_recovery_record.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/support/json_coding.hpp"
#include "hostkit/files/atomic_file_replacement.hpp"

namespace quorvel {

std::filesystem::path SoundServerRecoveryStore::defaultPath(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset. For user 1000 and the name "a.json" this gives
    // /tmp/quorvel-1000/a.json, or /run/user/1000/quorvel/a.json when the variable is
    // /run/user/1000.
    std::filesystem::path folder =
        runtime != nullptr && *runtime != '\0'
            ? std::filesystem::path(runtime) / "quorvel"
            : std::filesystem::path("/tmp") / ("quorvel-" + std::to_string(::getuid()));
    return folder / name;
}

SoundServerRecoveryRecord SoundServerRecoveryStore::load() const {
    SoundServerRecoveryRecord record;
    std::ifstream in(path_);
    if (!in) return record;
    std::stringstream text;
    text << in.rdbuf();
    try {
        const Json j = json::parse(text.str());
        if (j.contains("isolationUUID"))
            record.isolationUUID = Uuid::parse(j.at("isolationUUID").get<std::string>());
        if (j.contains("isolationModule"))
            record.isolationModule = j.at("isolationModule").get<std::uint32_t>();
        if (j.contains("newProgramsModule"))
            record.newProgramsModule = j.at("newProgramsModule").get<std::uint32_t>();
        // value() throws when the document is not an object, so a bare array or number ends in the
        // catch below.
        record.isolationSinkName = j.value("isolationSinkName", "");
        for (const auto& moved : j.value("movedStreams", Json::array())) {
            record.movedStreams.push_back({moved.at("sinkInput").get<std::uint32_t>(),
                                           moved.at("originalSinkName").get<std::string>()});
        }
        record.mutedSinks = j.value("mutedSinks", std::vector<std::string>{});
    } catch (const nlohmann::json::exception&) {
        // Fields already read are dropped too, so no half-filled record leaves a failed parse.
        return {};
    } catch (const JsonCodingError&) {
        return {};
    }
    return record;
}

bool SoundServerRecoveryStore::save(const SoundServerRecoveryRecord& record) const {
    std::error_code error;
    // The replacement writes into this folder, so it is made first; a folder that already exists
    // is no error.
    std::filesystem::create_directories(path_.parent_path(), error);
    nlohmann::ordered_json j;
    if (record.isolationUUID) j["isolationUUID"] = record.isolationUUID->uuidString();
    if (record.isolationModule) j["isolationModule"] = *record.isolationModule;
    if (record.newProgramsModule) j["newProgramsModule"] = *record.newProgramsModule;
    j["isolationSinkName"] = record.isolationSinkName;
    // Set before the loop so that a record without moved streams writes [] rather than no key.
    j["movedStreams"] = nlohmann::ordered_json::array();
    for (const auto& moved : record.movedStreams) {
        j["movedStreams"].push_back(
            {{"sinkInput", moved.sinkInput}, {"originalSinkName", moved.originalSinkName}});
    }
    j["mutedSinks"] = record.mutedSinks;
    return !replaceFileAtomically(path_, j.dump());
}

void SoundServerRecoveryStore::clear() const {
    std::error_code ignored;
    // A file that is already gone is no error, so clearing twice does no harm.
    std::filesystem::remove(path_, ignored);
}

}  // namespace quorvel
