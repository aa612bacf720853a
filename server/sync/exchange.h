// One round of sync with the folder: write this computer's new change files
// and its computer file, then read every other computer's files and apply
// what is ready, in the order their writers saw them. Nothing in the folder
// can stop a round: a file that is not whole waits, one that is not valid is
// named and passed over, and only a folder of a newer format is refused
// (before anything is written or applied).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "folder.h"
#include "state.h"

namespace qm::sync {

struct Round {
    std::string refused;      // a newer format: the message; nothing was done
    std::string unavailable;  // the folder could not be written: why
    int written = 0;          // own change files written
    int applied = 0;          // others' change files applied
    int snapshotsMerged = 0;
    std::vector<std::string> incomplete;                       // files still arriving
    std::vector<std::pair<std::string, std::string>> invalid;  // file, why
    std::vector<std::pair<DocKey, Effect>> effects;            // documents changed here
    std::map<std::string, ComputerInfo> computers;             // the others, as their files say
};

struct RoundOptions {
    std::string name;  // this computer's name, for its computer file
    int64_t nowMs = 0;
    // Write a snapshot once this many own files are not covered by one, then
    // remove the files it covers and the older snapshot. 0: never.
    int snapshotEvery = 0;
    bool durable = true;  // writeAtomically's
};

// `quillmark` is the folder's Quillmark/ (made when missing).
Round exchange(SyncState& state, const std::filesystem::path& quillmark, const RoundOptions& opt);

}  // namespace qm::sync
